// Files as pixhost reads and writes them: names are UTF-8 on every system
// (wide names on Windows), "-" stands for standard input or output, and an
// output is written to a temporary file beside it that is renamed into place
// only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
struct stat;
#endif

namespace pixhost {

// The text of the last system error (errno, or GetLastError on Windows).
std::string lastSystemError();

#if defined(_WIN32)
// The name the wide calls take: a long path (or one that is long once
// made absolute) in its \\?\ form, which reaches past MAX_PATH.
std::wstring systemPath(const std::string& utf8);
#else
// A path reached through its folder: one longer than the system takes whole
// (PATH_MAX) is reached by opening its folders a part at a time, each part
// resolved by the system as it would resolve the whole (links and ".."
// included), and the calls then go relative to the last of them.
class PathAt {
public:
    explicit PathAt(const std::string& path);
    ~PathAt();
    PathAt(const PathAt&) = delete;
    PathAt& operator=(const PathAt&) = delete;

    // False when the folder could not be opened; errno is then its reason.
    bool reached() const;
    int folder() const { return folder_; }
    const char* name() const { return name_.c_str(); }
    // A file beside this one, as `folder()` takes it.
    std::string beside(const std::string& fileName) const;

private:
    int folder_ = AT_FDCWD;
    int error_ = 0;
    std::string name_;
};
#endif

// What a name is, as a folder's walk judges it.
struct FileStatus {
    enum class Kind { Missing, File, Folder, Link, Other, Unknown } kind = Kind::Missing;
    std::string error;  // Unknown: why it could not be judged
    // Which file it is whatever its names (hard links alike): its device and
    // inode, on Windows its volume and file ID.
    std::uint64_t volume = 0, node = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // as finely as the system keeps it
    // Judged: there, and its status read.
    bool known() const { return kind != Kind::Missing && kind != Kind::Unknown; }
};
// With `followLinks` a link is judged by what it leads to, and one that
// leads nowhere (dangling, or a loop) is Missing; without, it is a Link.
FileStatus fileStatus(const std::string& path, bool followLinks);
// The same file, both judged.
bool sameFile(const FileStatus& a, const FileStatus& b);

// A folder's entries by name ("." and ".." left out), in the order the
// system gives; throws a Failure "FOLDER: cannot read the folder: REASON".
std::vector<std::string> folderEntries(const std::string& folder);

// Makes the folder and those above it that are missing; the system's
// reason when it cannot, empty when the folder is there.
std::string makeFolders(const std::string& path);

// `name` under `folder`, with the system's separator.
std::string joinPath(const std::string& folder, const std::string& name);

// A name as messages print it: control characters (a terminal's escape
// sequences among them) as \n, \t, \e or \xHH, backslashes as they are.
std::string printable(const std::string& name);

// Where notes (what was left out of a file written) go: standard error, or
// while a batch runs its own sink, which keeps them clear of its bar.
void note(const std::string& text);
void setNoteSink(std::function<void(const std::string&)> sink);
// While one lives, the notes of its thread are held in it instead, and
// told when release() is called (never, when it is not).
class HeldNotes {
public:
    HeldNotes();
    ~HeldNotes();
    HeldNotes(const HeldNotes&) = delete;
    HeldNotes& operator=(const HeldNotes&) = delete;
    void release();

private:
    std::vector<std::string> notes_;
    std::vector<std::string>* outer_;
};

// All of a small file of pixhost's own (a record), or nothing when it
// cannot be read.
std::string readWholeFile(const std::string& path);

// Removes the temporary files that OutputFile made in `folder` for
// processes of this machine that are gone (a run killed before it could
// clean up), and only those.
void removeStaleTemporaries(const std::string& folder);

// A file opened for reading, or standard input for "-".
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to n bytes; fewer only at the end of the file. Throws a
    // Failure naming the file on a read error.
    std::size_t read(void* dst, std::size_t n);
    // Up to n bytes from `offset` on, fewer only at the end of the file;
    // a file only (not standard input). It leaves read()'s place unknown.
    std::size_t readAt(void* dst, std::size_t n, std::uint64_t offset);
    const std::string& name() const { return name_; }

private:
    // From where read() left off, or at *offset.
    std::size_t transfer(void* dst, std::size_t n, const std::uint64_t* offset);

    std::string name_;
    std::intptr_t handle_ = -1;
    bool standard_ = false;
};

// An output file: a new temporary file beside `path`, created exclusively
// under a name of its own (.pixhost-MACHINE-PID-XXXXXX: the machine by a
// hash of its name, the process that writes it), written through a buffer
// and renamed onto `path` by commit(). Destroyed without a commit, it removes
// the temporary file. For "-" it writes standard output directly, and
// refuses a terminal. The file it replaces is handled as users expect:
// - a symbolic link is followed: the file it points to is replaced (the
//   temporary file lies beside that one), and the link stays;
// - an existing file keeps its permission bits (and, where the system lets,
//   its owner and group); on Windows ReplaceFile keeps its attributes and
//   security. Where the file system keeps no modes (chmod answers ENOSYS,
//   EPERM or ENOTSUP), the content is still replaced, without them;
// - a file that may not be written (read-only, no permission) and a folder
//   are refused at once, before any work;
// - an existing device or pipe (such as /dev/null) is written directly.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* src, std::size_t n);
    // Writes at `offset` from the file's start (what write() buffered goes
    // first); the file grows to reach it. Only where seekable() says.
    void writeAt(const void* src, std::size_t n, std::uint64_t offset);
    // A temporary file, which writeAt can write (not standard output, nor a
    // device or pipe written directly).
    bool seekable() const { return !standard_ && !direct_; }
    // Renames the temporary file into place; `beforeRename`, when given, is
    // called with the temporary file's name once it is complete and closed,
    // just before (a throw from it leaves nothing behind).
    void commit(const std::function<void(const std::string& temporary)>& beforeRename = {});
    const std::string& name() const { return name_; }
    const std::string& temporaryName() const { return temporary_; }

private:
    void flush();
    // Where write() is, or at *offset.
    void put(const char* p, std::size_t n, const std::uint64_t* offset);
    void discard();
#if !defined(_WIN32)
    void keepOwnerAndMode(int fd, const struct stat& existing);
#endif

    std::string name_, target_, temporary_;
#if !defined(_WIN32)
    std::optional<PathAt> at_;  // the target; the temporary file lies beside it
    std::string temporaryAt_;   // the temporary file, as at_'s folder takes it
#endif
    std::intptr_t handle_ = -1;
    bool standard_ = false, direct_ = false, replacing_ = false, committed_ = false;
    std::string buffer_;
};

// A file's size and when it was last written, as finely as the system keeps
// it (nanoseconds since 1970; on Windows its 100-nanosecond FILETIME),
// symbolic links followed. None when the file cannot be reached.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> fileStamp(const std::string& path);

// True when standard error is a terminal (for a live progress bar).
bool standardErrorIsTerminal();

// Writes UTF-8 text to standard output or error; on a Windows console as
// UTF-16, so that names outside the console's code page show as they are.
void printText(std::FILE* stream, const std::string& text);

// File names as std::filesystem takes them, and back to UTF-8.
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& path);

#if defined(_WIN32)
std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* wide);
#endif

}  // namespace pixhost
