// What a batch wrote into its output folder, kept there in a small file of
// its own (.pixhost.record), so that a re-run tells an output made the same
// way from the same input (up to date) from one made otherwise (redone) and
// from a file pixhost did not write (a clash, never overwritten unless
// forced). A lock file beside it (.pixhost.lock) keeps two batches from
// writing into one folder at once.
//
// The record is a journal: an entry is appended, in one write, for every
// output just before it is renamed into place, and the whole is rewritten
// (atomically, through a temporary file) at the end of a batch with only the
// entries that match the files on disk. A batch killed at any point thus
// leaves a record whose entries describe every output it put in place: at
// worst one entry more, for a file that never got there, which matches
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "picture.h"

namespace pixhost {

inline constexpr char kRecordName[] = ".pixhost.record";
inline constexpr char kLockName[] = ".pixhost.lock";

// How an output is made: what the command line chose, reduced to what can
// change the output's bytes (the quality of a JPEG only, the level of a PNG
// only, the compression of a TIFF only).
struct Recipe {
    std::string filter;
    std::int32_t argument = 0;    // 0 for a filter without one
    std::string format;           // png, jpeg, tiff, webp, bmp, pnm or avif
    int quality = 0;              // JPEG, AVIF and lossy WebP only (0: lossless WebP)
    int pngLevel = -1;            // PNG only
    std::string tiffCompression;  // TIFF only: deflate or lzw
    unsigned frame = 0;           // the one page taken (from 1); 0: every page
    bool autoOrient = false;
    std::string version;  // pixhost's

    bool operator==(const Recipe&) const = default;
};

Recipe makeRecipe(const std::string& filter, bool takesArgument, std::int32_t argument, Format format, int quality,
                  int pngLevel, bool tiffLzw, unsigned frame, bool autoOrient, bool lossless = false);

// What differs in `now` from `before`, as a reason to redo: "made by
// Darken -40", "made as bmp", "made at quality 80", "made with
// --tiff-compression lzw", "made from page 2 alone", ...; empty when none.
std::string recipeChange(const Recipe& before, const Recipe& now);

struct RecordEntry {
    std::string out;  // relative to the output folder, with '/'
    std::string in;   // absolute
    FileStamp input, output;
    Recipe recipe;
};

// The entries of the record in `outDir`, oldest first; none when it is
// missing. A torn last entry (a batch killed in its write) is left out.
class BatchRecord {
public:
    static BatchRecord load(const std::string& outDir);

    // The newest entry for the output `out` (as recordKey gives it) whose
    // output stamp is `stamp`: the file on disk is the one pixhost wrote.
    const RecordEntry* find(const std::string& key, const FileStamp& stamp) const;
    const std::vector<RecordEntry>& entries() const { return entries_; }
    bool operator==(const BatchRecord& other) const { return text_ == other.text_; }

private:
    std::vector<RecordEntry> entries_;
    std::string text_;
};

// The key of an output in the record: its path relative to the output
// folder, '/' between names (and, on Windows, in lower case: names that
// differ in case only are one file there).
std::string recordKey(const std::string& outDir, const std::string& out);
// An input's name as the record keeps it: absolute and normal.
std::string recordedInput(const std::string& in);

// The output folder's lock, held while the object lives (the system lets go
// of it when the process ends, however it ends). With `wait`, it waits for
// another holder; without, it refuses with a Failure that says so. A folder
// that cannot be written is refused too, in one message.
class OutDirLock {
public:
    OutDirLock(const std::string& outDir, bool wait);
    ~OutDirLock();
    OutDirLock(const OutDirLock&) = delete;
    OutDirLock& operator=(const OutDirLock&) = delete;

private:
    std::intptr_t handle_ = -1;
};

// Appends entries to the record of `outDir` (whose lock the caller holds),
// each in one write.
void appendToRecord(const std::string& outDir, const RecordEntry& entry);

// Rewrites the record with only the newest entry of each output that
// matches the file on disk (the caller holds the lock).
void compactRecord(const std::string& outDir);

}  // namespace pixhost
