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

#if !defined(_WIN32)
struct stat;
#endif

namespace pixhost {

// The text of the last system error (errno, or GetLastError on Windows).
std::string lastSystemError();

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
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::intptr_t handle_ = -1;
    bool standard_ = false;
};

// An output file: a new temporary file beside `path`, created exclusively
// under a short name of its own (.pixhost-XXXXXX), written through a buffer
// and renamed onto `path` by commit(). Destroyed without a commit, it removes
// the temporary file. For "-" it writes standard output directly, and
// refuses a terminal. The file it replaces is handled as users expect:
// - a symbolic link is followed: the file it points to is replaced (the
//   temporary file lies beside that one), and the link stays;
// - an existing file keeps its permission bits (and, where the system lets,
//   its owner and group); on Windows ReplaceFile keeps its attributes and
//   security;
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
    // Renames the temporary file into place; `beforeRename`, when given, is
    // called with the temporary file's name once it is complete and closed,
    // just before (a throw from it leaves nothing behind).
    void commit(const std::function<void(const std::string& temporary)>& beforeRename = {});
    const std::string& name() const { return name_; }
    const std::string& temporaryName() const { return temporary_; }

private:
    void flush();
    void discard();
#if !defined(_WIN32)
    void keepOwnerAndMode(int fd, const struct stat& existing);
#endif

    std::string name_, target_, temporary_;
    std::intptr_t handle_ = -1;
    bool standard_ = false, direct_ = false, replacing_ = false, committed_ = false;
    std::string buffer_;
};

// What tells one file from another whatever its names (symbolic links
// followed, hard links alike): its device and inode, on Windows its volume
// and file ID. None when the file cannot be reached.
struct FileId {
    std::uint64_t device = 0, index = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileId(const std::string& path);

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
