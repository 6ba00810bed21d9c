/*
 * Decides which files in a folder a gallery may overwrite, by comparing each with a text record
 * kept there. The constructor loads the record into entries_, check() only reads and throws, and
 * two calls rewrite the record: recordPlanned() before the pictures are written and
 * recordWritten() after. Between the two an entry is planned, and isOurs() then accepts the file
 * at whatever size and time it has, so an interrupted run can be repeated.
 */
#include "gallery_files.h"

#include <sstream>

#include "files.h"
#include "pixels.h"

namespace pixhost {
namespace {

constexpr char kHeading[] = "pixhost gallery files 1";

}  // namespace

GalleryFiles::GalleryFiles(const std::string& folder) : folder_(folder) {
    if (fileStatus(path(kGalleryRecord), false).kind != FileStatus::Kind::File) return;
    // Unread, it vouches for no file.
    const std::string text = readWholeFile(path(kGalleryRecord));
    // Lines of "SIZE TIME NAME", or "- - NAME" for a file being written,
    // under a heading; anything else and the record vouches for nothing.
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeading) return;
    std::vector<Entry> entries;
    while (std::getline(lines, line)) {
        // Only the first two spaces split the line, so a name may hold spaces: "120 1700 a b.png"
        // gives size 120, time 1700 and name "a b.png".
        const std::size_t first = line.find(' '),
                          second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos || second + 1 >= line.size()) return;
        Entry e{line.substr(second + 1), false, 0, 0};
        const std::string size = line.substr(0, first), time = line.substr(first + 1, second - first - 1);
        if (size == "-" && time == "-") {
            e.planned = true;
        } else {
            try {
                std::size_t used = 0, usedTime = 0;
                e.size = std::stoull(size, &used);
                e.time = std::stoll(time, &usedTime);
                // The number must fill its field: "12x" parses as 12 with 2 of 3 characters used,
                // and the whole record is refused.
                if (used != size.size() || usedTime != time.size()) return;
            } catch (const std::exception&) {
                return;
            }
        }
        entries.push_back(std::move(e));
    }
    // Set only once every line has parsed, so an early return above leaves entries_ empty rather
    // than half filled.
    entries_ = std::move(entries);
}

std::string GalleryFiles::path(const std::string& name) const {
    if (folder_.empty()) return name;
    const char last = folder_.back();
    return last == '/' || last == '\\' ? folder_ + name : folder_ + "/" + name;
}

bool GalleryFiles::isOurs(const std::string& name) const {
    for (const Entry& e : entries_) {
        if (e.name != name) continue;
        const FileStatus status = fileStatus(path(name), false);
        if (status.kind != FileStatus::Kind::File) return false;
        return e.planned || (status.size == e.size && status.modified == e.time);
    }
    return false;
}

void GalleryFiles::check(const std::vector<std::string>& names, const std::string& input) const {
    std::vector<std::string> all = names;
    all.push_back(kGalleryRecord);
    const FileStatus in = input == "-" ? FileStatus{} : fileStatus(input, true);
    for (const std::string& name : all) {
        const std::string shown = path(name);
        const FileStatus status = fileStatus(shown, false);
        if (status.kind == FileStatus::Kind::Missing) continue;
        if (status.kind == FileStatus::Kind::Unknown)
            throw Failure(1, shown + ": cannot tell what it is: " + status.error);
        if (sameFile(in, fileStatus(shown, true)))
            throw Failure(
                1, shown + ": it is the input " + input + ", which the gallery never replaces; choose another OUTDIR");
        // The record has no entry for itself, so it need only be a regular file; the other names
        // go through isOurs().
        if (name == kGalleryRecord ? status.kind != FileStatus::Kind::File : !isOurs(name))
            throw Failure(1, shown +
                                 ": exists and is not a file that a gallery wrote, which the gallery does not "
                                 "replace; choose another OUTDIR, or remove the file");
    }
}

void GalleryFiles::recordPlanned(const std::vector<std::string>& names) {
    // Marking a known entry planned sets aside its old size and time, which the coming write makes
    // stale. Entries not named stay as they are.
    for (const std::string& name : names) {
        bool known = false;
        for (Entry& e : entries_)
            if (e.name == name) e.planned = known = true;
        if (!known) entries_.push_back({name, true, 0, 0});
    }
    write();
}

void GalleryFiles::recordWritten() {
    std::vector<Entry> kept;
    // A copy, since isOurs() below still searches entries_, which must stay whole until the loop
    // ends.
    for (Entry e : entries_) {
        const FileStatus status = fileStatus(path(e.name), false);
        if (status.kind != FileStatus::Kind::File) continue;  // gone: no longer the gallery's
        if (e.planned) {
            e.size = status.size;
            e.time = status.modified;
            e.planned = false;
        } else if (!isOurs(e.name)) {
            // Changed since it was recorded, so the gallery gives up its claim on it.
            continue;
        }
        kept.push_back(std::move(e));
    }
    entries_ = std::move(kept);
    write();
}

void GalleryFiles::write() const {
    std::string text = std::string(kHeading) + "\n";
    for (const Entry& e : entries_)
        text += (e.planned ? std::string("- -") : std::to_string(e.size) + " " + std::to_string(e.time)) + " " +
                e.name + "\n";
    OutputFile record(path(kGalleryRecord));
    record.write(text.data(), text.size());
    record.commit();
}

}  // namespace pixhost
