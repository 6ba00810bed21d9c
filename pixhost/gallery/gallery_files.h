// The files of a gallery's folder that a gallery wrote, so that a gallery
// replaces its own files (a run again) and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pixhost {

// The record of them, in the folder beside them.
constexpr char kGalleryRecord[] = ".pixhost.gallery";

class GalleryFiles {
public:
    // Reads the folder's record (none: no file is the gallery's).
    explicit GalleryFiles(const std::string& folder);

    // Checks that the gallery may write every one of `names` (file names in
    // the folder): each is missing, or a regular file (not a link) that the
    // record lists as it was left (its size and time), and none is the same
    // file as `input` (compared as files, through links: device and inode,
    // or the file ID on Windows; "-" is no file). Throws a Failure of status
    // 1 naming the first that is not, and writes nothing.
    void check(const std::vector<std::string>& names, const std::string& input) const;

    // Writes the record before the files: the names about to be written
    // are the gallery's from now on, whatever is left of them if the run
    // stops.
    void recordPlanned(const std::vector<std::string>& names);
    // Writes the record after the files: each with its size and time.
    void recordWritten();

private:
    struct Entry {
        std::string name;
        bool planned;  // written since, or being written: no size and time kept yet
        std::uintmax_t size;
        std::int64_t time;
    };
    bool isOurs(const std::string& name) const;
    void write() const;
    std::string path(const std::string& name) const;

    std::string folder_;
    std::vector<Entry> entries_;
};

}  // namespace pixhost
