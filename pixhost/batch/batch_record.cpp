/*
 * Stores what was written into an output folder as NUL-ended text fields and answers whether a
 * file there is still the one recorded. Entries are appended as outputs are made; loading reads
 * them in order up to the first that does not parse, and searches go from the newest back.
 * Compacting loads the record, keeps what matches the disk and writes a new one. Recipes are
 * reduced to the settings that count for their format, so that comparing them gives a reason to
 * redo or none. Appending and compacting take no lock themselves: the caller holds an OutDirLock
 * around them.
 */
#include "batch_record.h"

#include <cerrno>
#include <set>
#include <system_error>

#include "filter_library.h"
#include "pixwash_version.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace pixhost {
namespace {

// The record: this first field, then entries of kFields NUL-ended fields
// each, the first "entry" and the last ".", so that a torn entry shows.
constexpr char kHeader[] = "pixhost record 1";
// One opening mark, 15 values and one closing mark. A change to the fields touches entryText, the
// indexes in parseEntry and this count together, and needs a new header text so that records in
// the old layout are ignored.
constexpr std::size_t kFields = 17;

std::string inFolder(const std::string& outDir, const char* name) { return fromPath(toPath(outDir) / name); }

// File names cannot contain a NUL on these systems, so no escaping is needed, even for names with
// line breaks.
void field(std::string& out, const std::string& text) {
    out += text;
    out += '\0';
}

// The order here is the index order that parseEntry reads: the output name is field 1, the closing
// dot field 16.
std::string entryText(const RecordEntry& e) {
    std::string out;
    field(out, "entry");
    field(out, e.out);
    field(out, e.in);
    field(out, std::to_string(e.input.size));
    field(out, std::to_string(e.input.modified));
    field(out, e.recipe.filter);
    field(out, std::to_string(e.recipe.argument));
    field(out, e.recipe.format);
    field(out, std::to_string(e.recipe.quality));
    field(out, std::to_string(e.recipe.pngLevel));
    field(out, e.recipe.tiffCompression);
    field(out, std::to_string(e.recipe.frame));
    field(out, e.recipe.autoOrient ? "1" : "0");
    field(out, e.recipe.version);
    field(out, std::to_string(e.output.size));
    field(out, std::to_string(e.output.modified));
    field(out, ".");
    return out;
}

bool number(const std::string& text, long long& value) {
    // The longest value of a 64-bit number, -9223372036854775808, has 20 characters.
    if (text.empty() || text.size() > 20) return false;
    std::size_t used = 0;
    try {
        value = std::stoll(text, &used);
    } catch (...) {
        return false;
    }
    // stoll stops quietly at the first character that is no digit, so "12x" would pass as 12
    // without this comparison.
    return used == text.size();
}

bool parseEntry(const std::vector<std::string>& f, RecordEntry& e) {
    long long inSize, inTime, argument, quality, level, frame, outSize, outTime;
    // The count is tested first, which makes the indexes after it valid. The numbers are used only
    // once all of them have parsed. Sizes must not be negative, while times may be, and the frame
    // must fit 32 bits.
    if (f.size() != kFields || f[0] != "entry" || f[16] != "." || f[1].empty() || !number(f[3], inSize) ||
        !number(f[4], inTime) || !number(f[6], argument) || !number(f[8], quality) || !number(f[9], level) ||
        !number(f[11], frame) || !number(f[14], outSize) || !number(f[15], outTime) || inSize < 0 ||
        outSize < 0 || frame < 0 || frame > 0xFFFFFFFF || (f[12] != "0" && f[12] != "1"))
        return false;
    e.out = f[1];
    e.in = f[2];
    e.input = {std::uint64_t(inSize), inTime};
    e.recipe = {f[5], std::int32_t(argument), f[7], int(quality), int(level), f[10], unsigned(frame), f[12] == "1",
                f[13]};
    e.output = {std::uint64_t(outSize), outTime};
    return true;
}

// Both sides of a comparison have to pass through this; elsewhere than on Windows it changes
// nothing.
std::string normalKey(std::string key) {
#if defined(_WIN32)
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
#endif
    return key;
}

// Writes all of `text` at the end of the file (made if missing).
void appendText(const std::string& path, const std::string& text) {
#if defined(_WIN32)
    // Append access without general write access makes the system put each write at the end of the
    // file.
    HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Failure(1, path + ": cannot write: " + lastSystemError());
    LARGE_INTEGER size{};
    // The header goes out in the same write as the first entry, so a new record does not begin
    // with an entry that load would reject. If the size cannot be read, the file counts as not
    // empty.
    const bool wasEmpty = GetFileSizeEx(h, &size) && size.QuadPart == 0;
    const std::string all = wasEmpty ? std::string(kHeader) + '\0' + text : text;
    DWORD put = 0;
    const bool ok = WriteFile(h, all.data(), DWORD(all.size()), &put, nullptr) && put == all.size();
    // Fetched before the handle is closed, since closing may replace the last error.
    const std::string reason = ok ? std::string() : lastSystemError();
    CloseHandle(h);
    if (!ok) throw Failure(1, path + ": cannot write: " + reason);
#else
    const PathAt at(path);
    // An unreachable folder yields -1 like a failed open, so both end in the one message below.
    const int fd = at.reached() ? ::openat(at.folder(), at.name(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : -1;
    if (fd < 0) throw Failure(1, path + ": cannot write: " + lastSystemError());
    struct stat st;
    const bool wasEmpty = ::fstat(fd, &st) == 0 && st.st_size == 0;
    const std::string all = wasEmpty ? std::string(kHeader) + '\0' + text : text;
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so it goes on from where it stopped, and one
    // interrupted by a signal is repeated. A result of 0 counts as a failure, as the loop might
    // otherwise never end.
    while (done < all.size()) {
        const ssize_t put = ::write(fd, all.data() + done, all.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // Read before close, which may change errno.
            const std::string reason = lastSystemError();
            ::close(fd);
            throw Failure(1, path + ": cannot write: " + reason);
        }
        done += std::size_t(put);
    }
    ::close(fd);
#endif
}

}  // namespace

// Settings that do not matter for the output format get fixed values, so that changing them does
// not redo outputs they cannot affect: a PNG records quality 0 whether the command line says 80 or
// 90.
Recipe makeRecipe(const std::string& filter, bool takesArgument, std::int32_t argument, Format format, int quality,
                  int pngLevel, bool tiffLzw, unsigned frame, bool autoOrient, bool lossless) {
    Recipe r;
    r.filter = filter;
    r.argument = takesArgument ? argument : 0;
    r.format = formatWord(format);
    // Lossless counts for WebP alone here; a JPEG keeps its quality whatever that flag says.
    r.quality = format == Format::Jpeg || format == Format::Avif || (format == Format::Webp && !lossless) ? quality : 0;
    r.pngLevel = format == Format::Png ? pngLevel : -1;
    if (format == Format::Tiff) r.tiffCompression = tiffLzw ? "lzw" : "deflate";
    r.frame = frame;
    r.autoOrient = autoOrient;
    // Part of the recipe, so outputs made by another version are redone.
    r.version = PIXWASH_VERSION_STRING;
    return r;
}

std::string recipeChange(const Recipe& before, const Recipe& now) {
    if (before.filter != now.filter || before.argument != now.argument) {
        // The old filter name may be unknown to this program; the reason then gives the name
        // without its argument.
        const FilterInfo* filter = findFilter(before.filter);
        std::string text("made by ");
        text.append(before.filter);
        if (filter && filter->takesArgument) text.append(" ").append(std::to_string(before.argument));
        return text;
    }
    // Has to come before the format's own settings. A PNG now wanted as JPEG at 90 also differs in
    // quality, 0 against 90, and would be reported as "made lossless".
    if (before.format != now.format) return "made as " + before.format;
    if (before.quality != now.quality)
        return before.quality ? "made at quality " + std::to_string(before.quality) : std::string("made lossless");
    if (before.pngLevel != now.pngLevel)
        return before.pngLevel == kChosenPngLevel ? std::string("made at the default PNG level")
                                                  : "made at PNG level " + std::to_string(before.pngLevel);
    if (before.tiffCompression != now.tiffCompression) return "made with --tiff-compression " + before.tiffCompression;
    if (before.frame != now.frame)
        return before.frame ? "made from page " + std::to_string(before.frame) + " alone"
                            : std::string("made from every page or frame");
    if (before.autoOrient != now.autoOrient)
        return before.autoOrient ? std::string("made with --auto-orient") : std::string("made without --auto-orient");
    if (before.version != now.version) return "made by pixhost " + before.version;
    return std::string();
}

BatchRecord BatchRecord::load(const std::string& outDir) {
    BatchRecord record;
    // No record yet, or an unreadable one: none to trust.
    record.text_ = readWholeFile(inFolder(outDir, kRecordName));
    const std::string& text = record.text_;
    std::vector<std::string> fields;
    std::size_t at = 0;
    bool header = false;
    // Text after the last NUL is a field cut off in writing and is not read.
    for (std::size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
        std::string f = text.substr(at, end - at);
        if (!header) {
            // Another first field ends the loop with no entries, as if there were no record.
            if (f != kHeader) break;  // not a record this pixhost reads: none to trust
            header = true;
            continue;
        }
        fields.push_back(std::move(f));
        if (fields.size() < kFields) continue;
        RecordEntry e;
        // After a bad entry the field boundaries are no longer certain. If an entry is cut after 5
        // whole fields and another follows, the 17 fields gathered end in the second one's frame
        // number instead of a dot. The entries before it stay; the rest is left out.
        if (!parseEntry(fields, e)) break;
        record.entries_.push_back(std::move(e));
        fields.clear();
    }
    return record;
}

const RecordEntry* BatchRecord::find(const std::string& key, const FileStamp& stamp) const {
    // Going backwards finds the newest match. An entry whose file never got into place has a stamp
    // unlike the one on disk and is passed by, so an older entry can still answer. The pointer
    // returned is into entries_ and lives as long as the record.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->output == stamp && normalKey(it->out) == key) return &*it;
    return nullptr;
}

std::string recordKey(const std::string& outDir, const std::string& out) {
    std::error_code ec;
    // Both paths are made absolute before they are compared, so a relative and an absolute
    // spelling give the same key: out and ./out/b/a.png give b/a.png. The work is on text, so the
    // output need not exist.
    const fs::path dir = fs::absolute(toPath(outDir), ec).lexically_normal();
    const fs::path file = fs::absolute(toPath(out), ec).lexically_normal();
    std::string key = fromPath(file.lexically_relative(dir));
#if defined(_WIN32)
    for (char& c : key)
        if (c == '\\') c = '/';
#endif
    return normalKey(key);
}

std::string recordedInput(const std::string& in) {
    std::error_code ec;
    // A later run from another working folder still finds the same name: ../a.png given in /pics/x
    // is kept as /pics/a.png.
    return fromPath(fs::absolute(toPath(in), ec).lexically_normal());
}

OutDirLock::OutDirLock(const std::string& outDir, bool wait) {
    // The lock has a file of its own because compactRecord replaces the record: a lock on the
    // record would stay with the old file while another batch locked the new one.
    const std::string path = inFolder(outDir, kLockName);
    const auto busy = [&] {
        return Failure(1, outDir + ": another batch is writing into this folder (it holds " + path +
                              "); wait for it to end, or choose another --out-dir");
    };
#if defined(_WIN32)
    // Sharing is wide open on purpose, so that a second batch can open the file and meets the
    // refusal at the lock, where it may also wait.
    HANDLE h = CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw Failure(1, outDir + ": cannot write into the output folder: " + lastSystemError());
    OVERLAPPED where{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0, 1, 0, &where)) {
        // A constructor that throws gets no destructor call, so the handle is closed here.
        CloseHandle(h);
        throw busy();
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
#else
    const PathAt at(path);
    // The close-on-exec flag keeps the descriptor out of programs started from here, which would
    // otherwise hold the lock after this process has ended.
    const int fd = at.reached() ? ::openat(at.folder(), at.name(), O_RDWR | O_CREAT | O_CLOEXEC, 0666) : -1;
    if (fd < 0) throw Failure(1, outDir + ": cannot write into the output folder: " + lastSystemError());
    int held;
    // A signal can interrupt the wait without the lock being taken, so the call is repeated.
    while ((held = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (held != 0) {
        // errno is looked at first, since the calls after it may change it. This value means that
        // another holder was met without waiting; other errors are reported with their reason.
        const bool taken = errno == EWOULDBLOCK;
        const std::string reason = lastSystemError();
        ::close(fd);
        if (taken) throw busy();
        throw Failure(1, path + ": cannot lock: " + reason);
    }
    handle_ = fd;
#endif
}

// Closing lets go of the lock. The file itself stays: if it were deleted, one batch could hold the
// removed file while another locked a new one.
OutDirLock::~OutDirLock() {
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(int(handle_));
#endif
}

void appendToRecord(const std::string& outDir, const RecordEntry& entry) {
    appendText(inFolder(outDir, kRecordName), entryText(entry));
}

void compactRecord(const std::string& outDir) {
    const BatchRecord record = BatchRecord::load(outDir);
    std::vector<const RecordEntry*> kept;
    std::set<std::string> seen;
    // Newest first, so that the first matching entry of an output is the one kept.
    for (auto it = record.entries().rbegin(); it != record.entries().rend(); ++it) {
        const std::string key = normalKey(it->out);
        if (seen.count(key)) continue;
        const std::optional<FileStamp> now = fileStamp(fromPath(toPath(outDir) / toPath(it->out)));
        // The key is not marked as seen here, on purpose. If a batch was killed after appending an
        // entry but before its file got into place, the older entry still matches the file on disk
        // and must be kept.
        if (!now || !(*now == it->output)) continue;
        seen.insert(key);
        kept.push_back(&*it);
    }
    std::string text = std::string(kHeader) + '\0';
    // The kept entries were gathered newest first, so a second reversal restores the oldest-first
    // order that find relies on.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) text += entryText(**it);
    OutputFile out(inFolder(outDir, kRecordName));
    out.write(text.data(), text.size());
    out.commit();
}

}  // namespace pixhost
