/*
 * Gives the program one UTF-8 view of files on Windows and POSIX, from status and folders to
 * streams and notes for the user. Long paths are made usable by systemPath on Windows and by
 * PathAt elsewhere. A regular output is written to a temporary file beside its target, and
 * commit() alone renames it into place; the machine and process in its name let a later run find
 * the abandoned ones. Error texts come from lastSystemError(), which reads the thread's last
 * error, so that value has to survive any clean-up before it. Notes go to one shared sink unless a
 * HeldNotes on the thread is collecting them.
 */
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "picture.h"
#include "threads.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pixhost {
namespace {

// The most OutputFile holds back before it writes; a single write of this size or more goes out at
// once.
constexpr std::size_t kBuffer = 1 << 16;

// The folder part of a path, with its separator ("" for the current one).
std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    // A colon ends a folder part too, so "C:x.png" gives "C:" and a temporary name stays on the
    // same drive.
    const auto slash = path.find_last_of("/\\:");
#else
    const auto slash = path.find_last_of('/');
#endif
    // The separator stays on, so a leaf can be appended directly: "a/b" gives "a/" and "/b" gives
    // "/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The length of six is part of the temporary name's format: removeStaleTemporaries rejects a name
// whose last part is not exactly that long. The characters leave out '-', which separates the
// parts.
std::string randomSuffix(std::mt19937_64& rng) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int i = 0; i < 6; ++i) s += kChars[rng() % (sizeof kChars - 1)];
    return s;
}

#if defined(_WIN32)
bool notFound(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }
#else
// The file a chain of symbolic links leads to (the path itself when it is
// none), whether that file exists or not.
std::string linkTarget(const std::string& path) {
    std::string at = path;
    // The bound ends a cycle of links, which would otherwise be followed forever.
    for (int hops = 0; hops < 40; ++hops) {
        const PathAt link(at);
        struct stat st;
        // Anything that cannot be examined ends the chain as well, so a link to a file not made
        // yet yields the name under which the output will create it.
        if (!link.reached() || ::fstatat(link.folder(), link.name(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode))
            return at;
        // One byte more than the reported size, so that a link that grew in between shows: a size
        // of 10 gives a buffer of 11, and 11 bytes read mean the text may be cut. Links that
        // report a size of 0 get 256 bytes.
        std::string text(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlinkat(link.folder(), link.name(), text.data(), text.size());
        if (n < 0) throw Failure(1, path + ": cannot write: " + lastSystemError());
        if (std::size_t(n) >= text.size()) return at;  // changed meanwhile: the rename follows nothing
        text.resize(std::size_t(n));
        // A relative link counts from the folder that holds it, not from the current one: "a/link"
        // leading to "b/c" becomes "a/b/c".
        at = text[0] == '/' ? text : folderOf(at) + text;
    }
    errno = ELOOP;
    throw Failure(1, path + ": cannot write: " + lastSystemError());
}
#endif

// The machine in temporary names: a hash of its name (FNV-1a), so that runs
// on machines that share a folder tell their files apart.
std::string machineTag() {
#if defined(_WIN32)
    wchar_t wide[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    const std::string host = GetComputerNameW(wide, &n) ? narrow(wide) : std::string();
#else
    // The last byte is kept out of the call, so a host name that fills the buffer still ends in a
    // zero.
    char text[256] = {};
    const std::string host = gethostname(text, sizeof text - 1) == 0 ? text : "";
#endif
    std::uint32_t h = 2166136261u;
    for (const char c : host) h = (h ^ std::uint8_t(c)) * 16777619u;
    static const char kHex[] = "0123456789abcdef";
    std::string tag;
    // Eight digits whatever the value, the highest four bits first, so the tag has a fixed width
    // and no '-' in it.
    for (int shift = 28; shift >= 0; shift -= 4) tag += kHex[(h >> shift) & 15];
    return tag;
}

unsigned long processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Decides whether a temporary file may be deleted, so every doubt counts as still running: the
// answer is true only when the system says that the process is unknown or has ended.
bool processGone(unsigned long pid) {
#if defined(_WIN32)
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    // OpenProcess gives this error for an id that no process has. Another one, such as access
    // denied, means that something is there.
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;
    // A process handle is signalled once the process has ended; the wait of 0 ms only asks and
    // does not block.
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
#else
    // Signal 0 delivers nothing and only checks the id. EPERM means a process of another user, so
    // only ESRCH counts as gone.
    if (::kill(pid_t(pid), 0) != 0) return errno == ESRCH;
    // Ended, and not waited for yet (its parent killed with it).
    char name[32];
    std::snprintf(name, sizeof name, "/proc/%lu/stat", pid);
    std::FILE* f = std::fopen(name, "r");
    if (!f) return false;
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // The state follows the command name in parentheses, and that name may itself hold spaces or a
    // ')'. In "12 (a) b) Z 1" only the last ')' leads to the Z of a zombie.
    const char* end = std::strrchr(text, ')');
    return n > 0 && end && end[1] == ' ' && end[2] == 'Z';
#endif
}

// Guards noteSink and is held while a line is delivered, so lines from several threads do not mix.
Mutex noteMutex;
std::function<void(const std::string&)> noteSink;

}  // namespace

#if defined(_WIN32)
std::wstring systemPath(const std::string& utf8) {
    std::wstring wide = widen(utf8);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.size() < 200) return wide;
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;
    // The measuring call counts the terminating zero and the second call does not, so a result of
    // n or more means that the full path grew in between; the plain path is then used.
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return wide;
    full.resize(got);
    // A network path takes another form: \\server\share\x becomes \\?\UNC\server\share\x, its two
    // leading backslashes dropped.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
#else
PathAt::PathAt(const std::string& path) : name_(path) {
    // PATH_MAX counts the terminating zero, so a shorter path can be given to the system whole,
    // and name_ stays the full path. From here on name_ becomes the last part alone, relative to
    // the opened folder_.
    if (path.size() < PATH_MAX) return;
    // The folder part, opened a part of at most kPart bytes at a time.
    constexpr std::size_t kPart = 2048;
    const std::size_t slash = path.find_last_of('/');
    name_ = path.substr(slash + 1);
    // A path that ends in a slash means the folder itself, which is "." seen from inside it.
    if (name_.empty()) name_.assign(1, '.');
    std::size_t at = 0;
    if (path[0] == '/') {
        folder_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        at = 1;
    }
    while (folder_ != -1 && at < slash) {
        // Takes as many whole components as fit in kPart bytes, up to the last slash among them.
        // With the final slash at 4500, the first step stops at the last slash at or before 2048.
        // Where the window holds no later slash, a single longer component is taken whole.
        std::size_t end = path.rfind('/', std::min(slash, at + kPart));
        if (end == std::string::npos || end <= at) end = path.find('/', at);
        const std::string part = path.substr(at, end - at);
        const int next = ::openat(folder_, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Kept before the close below, which may change errno. The loop then ends, as folder_
        // becomes -1.
        if (next < 0) error_ = errno;
        // AT_FDCWD stands for the current folder and is not a descriptor that can be closed.
        if (folder_ != AT_FDCWD) ::close(folder_);
        folder_ = next;
        at = end + 1;
    }
    if (folder_ == -1 && error_ == 0) error_ = errno;
}

PathAt::~PathAt() {
    if (folder_ >= 0) ::close(folder_);
}

// Puts the constructor's error back into errno, so a caller can join this test and a system call
// in one condition and report either failure through lastSystemError().
bool PathAt::reached() const {
    if (folder_ == -1) errno = error_;
    return folder_ != -1;
}

// The result is relative to folder(), like name(). For a short path name_ still has its folders,
// which must be kept; for a long one it has none, and the file name stands alone.
std::string PathAt::beside(const std::string& fileName) const { return folderOf(name_) + fileName; }
#endif

FileStatus fileStatus(const std::string& path, bool followLinks) {
    FileStatus s;
#if defined(_WIN32)
    // Folders open only with FILE_FLAG_BACKUP_SEMANTICS. FILE_FLAG_OPEN_REPARSE_POINT opens a link
    // itself rather than what it leads to.
    HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
        const DWORD e = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // A path that leads nowhere is an answer rather than an error, so s is returned as
        // constructed; links that cannot be resolved count the same when they are followed.
        if (notFound(e) || (followLinks && e == ERROR_CANT_RESOLVE_FILENAME)) return s;
        SetLastError(e);
        s.kind = FileStatus::Kind::Unknown;
        s.error = lastSystemError();
        return s;
    }
    // Asked while the handle is still open; the kind is worked out from it further down.
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    s.volume = info.dwVolumeSerialNumber;
    s.node = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    s.size = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // Counted in units of 100 ns here and in nanoseconds on POSIX, so a stamp can only be compared
    // with one from the same system.
    s.modified = std::int64_t(std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                              info.ftLastWriteTime.dwLowDateTime);
    if (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        s.kind = FileStatus::Kind::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = FileStatus::Kind::Folder;
    else
        s.kind = type == FILE_TYPE_DISK ? FileStatus::Kind::File : FileStatus::Kind::Other;
#else
    const PathAt at(path);
    struct stat st;
    if (!at.reached() || ::fstatat(at.folder(), at.name(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // Reading errno is right for both halves of the condition, since reached() restores it. A
        // cycle of links counts as missing when links are followed.
        if (errno == ENOENT || (followLinks && errno == ELOOP)) return s;
        s.kind = FileStatus::Kind::Unknown;
        s.error = lastSystemError();
        return s;
    }
    s.volume = std::uint64_t(st.st_dev);
    s.node = std::uint64_t(st.st_ino);
    s.size = std::uint64_t(st.st_size);
    s.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.kind = S_ISREG(st.st_mode)   ? FileStatus::Kind::File
             : S_ISDIR(st.st_mode) ? FileStatus::Kind::Folder
             : S_ISLNK(st.st_mode) ? FileStatus::Kind::Link
                                   : FileStatus::Kind::Other;
#endif
    return s;
}

bool sameFile(const FileStatus& a, const FileStatus& b) {
    // Compares what the paths lead to and not their spelling, so two hard links to one file are
    // the same. A status that is not known matches nothing, not even itself.
    return a.known() && b.known() && a.volume == b.volume && a.node == b.node;
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    const FileStatus s = fileStatus(path, true);
    if (!s.known()) return std::nullopt;
    return FileStamp{s.size, s.modified};
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
#if defined(_WIN32)
    std::wstring pattern = systemPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        // No match for the pattern at all, not even "." and "..", is an empty listing and not a
        // failure.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
        throw Failure(1, printable(folder) + ": cannot read the folder: " + lastSystemError());
    }
    do {
        const std::string name = narrow(found.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    // Saved before FindClose, because the loop also ends on an error, and only ERROR_NO_MORE_FILES
    // means that the listing is complete.
    const DWORD e = GetLastError();
    FindClose(h);
    if (e != ERROR_NO_MORE_FILES) {
        SetLastError(e);
        throw Failure(1, printable(folder) + ": cannot read the folder: " + lastSystemError());
    }
#else
    const PathAt at(folder);
    // O_DIRECTORY makes anything that is not a folder fail here.
    const int fd = at.reached() ? ::openat(at.folder(), at.name(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    // On success the stream owns fd and closedir closes it; on failure fd is still ours to close,
    // after the reason has been read.
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        const std::string reason = lastSystemError();
        if (fd >= 0) ::close(fd);
        throw Failure(1, printable(folder) + ": cannot read the folder: " + reason);
    }
    for (;;) {
        // readdir returns null both at the end and on an error. Only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (!e) break;
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int e = errno;
    ::closedir(d);
    if (e) {
        errno = e;
        throw Failure(1, printable(folder) + ": cannot read the folder: " + lastSystemError());
    }
#endif
    return names;
}

// Returns an empty string once the folder exists, or else the reason. It tries the folder itself
// first and goes up only when the parent is missing: for "a/b/c" with only "a" there, the first
// try fails, the call for "a/b/" makes that one, and the second try makes "c".
std::string makeFolders(const std::string& path) {
    std::string folder = path;
#if defined(_WIN32)
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
#else
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
#endif
    if (folder.empty()) return "";
    for (int tries = 0; tries < 2; ++tries) {
#if defined(_WIN32)
        if (CreateDirectoryW(systemPath(folder).c_str(), nullptr)) return "";
        const DWORD e = GetLastError();
        const bool exists = e == ERROR_ALREADY_EXISTS, missing = e == ERROR_PATH_NOT_FOUND;
#else
        const PathAt at(folder);
        if (at.reached() && ::mkdirat(at.folder(), at.name(), 0777) == 0) return "";
        const int e = errno;
        const bool exists = e == EEXIST, missing = e == ENOENT;
#endif
        if (exists || !missing) {
            // Something else in its place, or a folder that cannot be made
            // (a drive's root, say, where it is already there).
            const FileStatus s = fileStatus(folder, true);
            if (s.kind == FileStatus::Kind::Folder) return "";
            // A file in the folder's place is reported as "not a folder" rather than "exists". A
            // dangling link is Missing here and keeps the original error.
            const bool other = exists && s.kind != FileStatus::Kind::Unknown && s.kind != FileStatus::Kind::Missing;
#if defined(_WIN32)
            SetLastError(other ? ERROR_DIRECTORY : e);
#else
            errno = other ? ENOTDIR : e;
#endif
            return lastSystemError();
        }
        const std::string above = folderOf(folder);
#if defined(_WIN32)
        SetLastError(e);
#else
        errno = e;
#endif
        // Ends the recursion: "x" has nothing above it, and the folder part of "/" is "/" again,
        // which would call itself without end.
        if (above.empty() || above.size() >= folder.size()) return lastSystemError();
        const std::string reason = makeFolders(above);
        if (!reason.empty()) return reason;
    }
    return lastSystemError();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
#if defined(_WIN32)
    // After a drive's colon no separator is added: "C:" and "x" give "C:x", relative to that
    // drive's current folder, while "C:\x" would be in its root.
    if (folder.back() == '/' || folder.back() == '\\' || folder.back() == ':') return folder + name;
    return folder + '\\' + name;
#else
    return folder.back() == '/' ? folder + name : folder + '/' + name;
#endif
}

// Keeps a file name from breaking lines or steering a terminal: control characters become visible,
// so byte 7 turns into \x07. Bytes from 0x80 up pass unchanged, which leaves UTF-8 whole. A
// backslash is not doubled, so the result is for reading and cannot be turned back into the name.
std::string printable(const std::string& name) {
    std::string out;
    static const char kHex[] = "0123456789abcdef";
    for (const char c : name) {
        const auto u = std::uint8_t(c);
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\x1b': out += "\\e"; break;
            default: out += "\\x"; out += kHex[u >> 4]; out += kHex[u & 15];
        }
    }
    return out;
}

namespace {
thread_local std::vector<std::string>* heldInto = nullptr;  // the innermost HeldNotes of the thread
}  // namespace

// Holders on one thread form a stack through outer_, so they must end in the reverse order of
// their making and on the thread that made them.
HeldNotes::HeldNotes() : outer_(heldInto) { heldInto = &notes_; }

// Notes not released by now are dropped with notes_.
HeldNotes::~HeldNotes() { heldInto = outer_; }

void HeldNotes::release() {
    // The notes are taken out and the holder is stepped over before they are sent, so note()
    // passes them to the next outer holder, or to the sink if there is none, instead of back into
    // this one. Holding then resumes.
    std::vector<std::string> notes = std::move(notes_);
    notes_.clear();
    heldInto = outer_;
    for (const std::string& text : notes) note(text);
    heldInto = &notes_;
}

void note(const std::string& text) {
    // The list belongs to this thread, so no lock is needed. The raw text is stored; prefix and
    // escaping are added once, on final delivery, however many holders it passes through.
    if (heldInto) {
        heldInto->push_back(text);
        return;
    }
    Lock held(noteMutex);
    const std::string line = "pixhost: " + printable(text) + "\n";
    if (noteSink)
        noteSink(line);
    else
        printText(stderr, line);
}

// Waits for a note that is being delivered, so the old sink is not running any more once this
// returns. An empty function brings back standard error.
void setNoteSink(std::function<void(const std::string&)> sink) {
    Lock held(noteMutex);
    noteSink = std::move(sink);
}

// A file that cannot be read gives the same empty string as an empty file, and a failure half way
// drops what was already read.
std::string readWholeFile(const std::string& path) {
    std::string text;
    try {
        InputFile in(path);
        char buffer[1 << 16];
        for (std::size_t n; (n = in.read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    } catch (const Failure&) {
        return std::string();
    }
    return text;
}

void removeStaleTemporaries(const std::string& folder) {
    std::vector<std::string> names;
    try {
        names = folderEntries(folder);
    } catch (const Failure&) {
        return;  // nothing to clean where nothing can be read
    }
    // Only names with this machine's tag are considered, since a process id from another machine
    // sharing the folder says nothing here.
    const std::string mine = ".pixhost-" + machineTag() + "-";
    for (const std::string& name : names) {
        if (name.rfind(mine, 0) != 0) continue;
        // .pixhost-MACHINE-PID-XXXXXX
        const std::size_t dash = name.find('-', mine.size());
        // The last dash and six characters make 7: in ".pixhost-0123abcd-4321-AbC9xZ" the prefix
        // has 18 characters, the dash is at 22 and the length is 29. A name without digits between
        // the dashes is passed over.
        if (dash == std::string::npos || dash == mine.size() || name.size() != dash + 7) continue;
        unsigned long pid = 0;
        // Ten digits are enough for any 32-bit process id.
        bool digits = dash - mine.size() <= 10;
        for (std::size_t i = mine.size(); digits && i < dash; ++i) {
            digits = name[i] >= '0' && name[i] <= '9';
            pid = pid * 10 + unsigned(name[i] - '0');
        }
        // Files of this very process may be outputs still being written, so they stay.
        if (!digits || pid == processId() || !processGone(pid)) continue;
        const std::string path = joinPath(folder, name);
        // Links are not followed, so a link or a folder with such a name is left alone. A deletion
        // that fails is ignored.
        if (fileStatus(path, false).kind != FileStatus::Kind::File) continue;
#if defined(_WIN32)
        DeleteFileW(systemPath(path).c_str());
#else
        const PathAt at(path);
        if (at.reached()) ::unlinkat(at.folder(), at.name(), 0);
#endif
    }
}

std::filesystem::path toPath(const std::string& utf8) {
#if defined(_WIN32)
    // A narrow string would be read in the system's code page on Windows, so UTF-8 has to be
    // widened first.
    return std::filesystem::path(widen(utf8));
#else
    return std::filesystem::path(utf8);
#endif
}

std::string fromPath(const std::filesystem::path& path) {
#if defined(_WIN32)
    return narrow(path.c_str());
#else
    return path.string();
#endif
}

#if defined(_WIN32)
std::wstring widen(const std::string& utf8) {
    // The conversion call fails for a length of 0, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* wide) {
    // A length of -1 converts up to and including the terminating zero. So n is one more than the
    // text, n of 1 means empty text, and the zero is cut off again below.
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.resize(std::size_t(n - 1));
    return out;
}

std::string lastSystemError() {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n && text ? narrow(text) : std::string();
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break, which would spoil a line that this text
    // is put into.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    if (message.empty()) message = "system error " + std::to_string(code);
    return message;
}

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void printText(std::FILE* stream, const std::string& text) {
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console, which takes UTF-16 directly. A redirected
    // stream gets the UTF-8 bytes unchanged.
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        // What stdio still holds must come out first, or it would appear after this text.
        std::fflush(stream);
        const std::wstring wide = widen(text);
        DWORD written = 0;
        WriteConsoleW(h, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
#else
void printText(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

std::string lastSystemError() { return std::strerror(errno); }

bool standardErrorIsTerminal() { return isatty(2) != 0; }
#endif

InputFile::InputFile(const std::string& path) : name_(path) {
    if (path == "-") {
        standard_ = true;
        name_ = "standard input";
#if defined(_WIN32)
        handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE));
#else
        handle_ = 0;
#endif
        return;
    }
#if defined(_WIN32)
    const std::wstring wide = systemPath(path);
    // Looked at before opening, because opening a folder without backup semantics fails with an
    // error that does not say it is one.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (notFound(GetLastError())) throw Failure(1, path + ": no such file");
        throw Failure(1, path + ": cannot open: " + lastSystemError());
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Failure(1, path + ": not a regular file");
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (notFound(GetLastError())) throw Failure(1, path + ": no such file");
        throw Failure(1, path + ": cannot open: " + lastSystemError());
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        throw Failure(1, path + ": not a regular file");
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
#else
    const PathAt at(path);
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait for one. The check
    // below looks at the opened descriptor and turns such files away; the flag is then cleared for
    // ordinary reads.
    const int fd = at.reached() ? ::openat(at.folder(), at.name(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fd < 0) {
        if (errno == ENOENT) throw Failure(1, path + ": no such file");
        throw Failure(1, path + ": cannot open: " + lastSystemError());
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Failure(1, path + ": not a regular file");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
#endif
}

InputFile::~InputFile() {
    if (standard_ || handle_ == -1) return;
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
    ::close(int(handle_));
#endif
}

std::size_t InputFile::read(void* dst, std::size_t n) { return transfer(dst, n, nullptr); }

std::size_t InputFile::readAt(void* dst, std::size_t n, std::uint64_t offset) {
    if (standard_) throw std::logic_error("standard input read at an offset");
    return transfer(dst, n, &offset);
}

// Reads until n bytes are there or the data ends, so a result below n means the end, never a short
// read from a pipe. A null offset reads on from the current position.
std::size_t InputFile::transfer(void* dst, std::size_t n, const std::uint64_t* offset) {
    std::size_t done = 0;
    auto* out = static_cast<char*>(dst);
    while (done < n) {
        // At most 1 GiB per call, as ReadFile takes a 32-bit count and read() may transfer less
        // than a very large request.
        const std::size_t chunk = std::min<std::size_t>(n - done, 1 << 30);
#if defined(_WIN32)
        OVERLAPPED where = {};
        if (offset) where.Offset = DWORD(*offset + done), where.OffsetHigh = DWORD((*offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, DWORD(chunk), &got, offset ? &where : nullptr)) {
            // A pipe whose writer has closed its end reports an error on Windows; here it is the
            // normal end of the data.
            if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) break;
            throw Failure(1, name_ + ": cannot read: " + lastSystemError());
        }
#else
        const ssize_t got = offset ? ::pread(int(handle_), out + done, chunk, off_t(*offset + done))
                                   : ::read(int(handle_), out + done, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw Failure(1, name_ + ": cannot read: " + lastSystemError());
        }
#endif
        if (got == 0) break;
        done += std::size_t(got);
    }
    return done;
}

OutputFile::OutputFile(const std::string& path) : name_(path), target_(path) {
    buffer_.reserve(kBuffer);
    if (path == "-") {
        standard_ = true;
        name_ = "standard output";
#if defined(_WIN32)
        handle_ = reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE));
        DWORD mode = 0;
        const bool terminal = GetConsoleMode(reinterpret_cast<HANDLE>(handle_), &mode) != 0;
#else
        handle_ = 1;
        const bool terminal = isatty(1) != 0;
#endif
        if (terminal)
            throw Failure(1, "standard output is a terminal: no picture is written to it "
                             "(redirect it to a file or a pipe)");
        return;
    }
#if defined(_WIN32)
    const DWORD attributes = GetFileAttributesW(systemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Failure(1, path + ": cannot write: it is a folder");
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            SetLastError(ERROR_ACCESS_DENIED);
            throw Failure(1, path + ": cannot write: " + lastSystemError());
        }
        replacing_ = true;
    }
#else
    // The rename in commit() would replace a link itself, so the file behind it is made the target
    // and the link stays.
    target_ = linkTarget(path);
    at_.emplace(target_);
    if (!at_->reached()) throw Failure(1, path + ": cannot write: " + lastSystemError());
    const int folder = at_->folder();
    struct stat existing;
    if (::fstatat(folder, at_->name(), &existing, 0) == 0) {
        if (S_ISDIR(existing.st_mode)) throw Failure(1, path + ": cannot write: it is a folder");
        // A rename needs write access to the folder only, so without this test a write-protected
        // file would be replaced.
        if (::faccessat(folder, at_->name(), W_OK, 0) != 0)
            throw Failure(1, path + ": cannot write: " + lastSystemError());
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe is written as it is: it cannot be replaced.
            const int fd = ::openat(folder, at_->name(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) throw Failure(1, path + ": cannot write: " + lastSystemError());
            handle_ = fd;
            // Tells commit() and discard() that there is no temporary file to rename or delete.
            direct_ = true;
            return;
        }
        replacing_ = true;
    }
#endif
    // The object's address is mixed in, so two outputs alive at once in a process start from
    // different seeds even if random_device repeats itself.
    std::mt19937_64 rng(std::random_device{}() ^ std::uint64_t(std::uintptr_t(this)));
    const std::string prefix = ".pixhost-" + machineTag() + "-" + std::to_string(processId()) + "-";
    for (int attempt = 0;; ++attempt) {
        const std::string leaf = prefix + randomSuffix(rng);
        // In the target's own folder, because a rename cannot move a file to another file system.
        temporary_ = folderOf(target_) + leaf;
#if defined(_WIN32)
        HANDLE h = CreateFileW(systemPath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        const bool exists = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
#else
        temporaryAt_ = at_->beside(leaf);
        // O_EXCL fails on a name already taken, so no other file is ever opened or emptied. The
        // umask applies to the mode 0666 of a new file.
        const int fd = ::openat(folder, temporaryAt_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            if (replacing_) keepOwnerAndMode(fd, existing);
            return;
        }
        const bool exists = errno == EEXIST;
#endif
        // Only a name already taken is worth another try, up to 101 in all; other errors would
        // come back each time.
        if (!exists || attempt >= 100) {
            const std::string reason = lastSystemError();
            temporary_.clear();
            throw Failure(1, path + ": cannot write: " + reason);
        }
    }
}

#if !defined(_WIN32)
void OutputFile::keepOwnerAndMode(int fd, const struct stat& existing) {
    // The owner only where the system lets (as root); the group where the
    // user belongs to it. Then the mode, which a change of owner may clear.
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) (void)!::fchown(fd, uid_t(-1), existing.st_gid);
    // Where the file system keeps no modes (FAT, some network and FUSE
    // mounts) the content is replaced all the same.
    if (::fchmod(fd, existing.st_mode & 07777) != 0 && errno != ENOSYS && errno != EPERM && errno != ENOTSUP &&
        errno != EOPNOTSUPP) {
        const std::string reason = lastSystemError();
        // Called from the constructor, and a constructor that throws gets no destructor call, so
        // the temporary file is removed here, after the reason has been read.
        discard();
        throw Failure(1, name_ + ": cannot keep its permissions: " + reason);
    }
}
#endif

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
    // After commit() has closed the handle it is -1, so a failed commit, which deletes its own
    // temporary file, is not cleaned up twice.
    if (standard_ || handle_ == -1) return;
    if (direct_) {
#if !defined(_WIN32)
        ::close(int(handle_));
#endif
        handle_ = -1;
        return;
    }
#if defined(_WIN32)
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    DeleteFileW(systemPath(temporary_).c_str());
#else
    ::close(int(handle_));
    ::unlinkat(at_->folder(), temporaryAt_.c_str(), 0);
#endif
    handle_ = -1;
}

void OutputFile::write(const void* src, std::size_t n) {
    const char* p = static_cast<const char*>(src);
    // Keeps the order of bytes: with 60000 held, a write of 10000 would pass 65536, so the 60000
    // go out first and the 10000 are held.
    if (buffer_.size() + n > kBuffer) flush();
    if (n >= kBuffer) {
        buffer_.assign(p, n);
        flush();
        return;
    }
    buffer_.append(p, n);
}

void OutputFile::writeAt(const void* src, std::size_t n, std::uint64_t offset) {
    if (!seekable()) throw std::logic_error("written at an offset where it cannot be");
    // Earlier sequential bytes must reach the file first, or they would be written later over what
    // is put here.
    flush();
    put(static_cast<const char*>(src), n, &offset);
}

void OutputFile::flush() {
    put(buffer_.data(), buffer_.size(), nullptr);
    buffer_.clear();
}

// Writes all n bytes or throws. A call that writes nothing counts as a failure, since the loop
// would otherwise never end.
void OutputFile::put(const char* p, std::size_t n, const std::uint64_t* offset) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t chunk = std::min<std::size_t>(n - done, 1 << 30);
#if defined(_WIN32)
        OVERLAPPED where = {};
        if (offset) where.Offset = DWORD(*offset + done), where.OffsetHigh = DWORD((*offset + done) >> 32);
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p + done, DWORD(chunk), &wrote, offset ? &where : nullptr) ||
            wrote == 0)
            throw Failure(1, name_ + ": cannot write: " + lastSystemError());
#else
        const ssize_t wrote = offset ? ::pwrite(int(handle_), p + done, chunk, off_t(*offset + done))
                                     : ::write(int(handle_), p + done, chunk);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw Failure(1, name_ + ": cannot write: " + lastSystemError());
#endif
        done += std::size_t(wrote);
    }
}

// Flushes, closes, calls beforeRename with the full path of the finished temporary file, then
// renames. If beforeRename throws, the temporary file is deleted and the target stays untouched.
// Standard output and devices have no rename, so it is not called for them.
void OutputFile::commit(const std::function<void(const std::string&)>& beforeRename) {
    flush();
    if (standard_) {
        committed_ = true;
        return;
    }
#if defined(_WIN32)
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    const bool closed = CloseHandle(h) != 0;
    handle_ = -1;
    const std::wstring temporary = systemPath(temporary_), target = systemPath(target_);
    if (closed && beforeRename) {
        try {
            beforeRename(temporary_);
        } catch (...) {
            DeleteFileW(temporary.c_str());
            throw;
        }
    }
    // ReplaceFile keeps the replaced file's attributes and security; a file
    // that is not there (any more) is moved into place.
    const bool replaced =
        closed && replacing_ &&
        ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!closed || (!replaced && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))) {
        const DWORD now = GetFileAttributesW(target.c_str());
        const std::string reason = closed && now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)
                                       ? "it is a folder"
                                       : lastSystemError();
        DeleteFileW(temporary.c_str());
        throw Failure(1, name_ + ": cannot write: " + reason);
    }
#else
    // Some file systems report a failed write only on closing, so the result decides whether the
    // file may replace the target. The handle is given up either way.
    const bool closed = ::close(int(handle_)) == 0;
    handle_ = -1;
    if (direct_) {
        if (!closed) throw Failure(1, name_ + ": cannot write: " + lastSystemError());
        committed_ = true;
        return;
    }
    if (closed && beforeRename) {
        try {
            beforeRename(temporary_);
        } catch (...) {
            ::unlinkat(at_->folder(), temporaryAt_.c_str(), 0);
            throw;
        }
    }
    // Both names are relative to the folder held in at_. The rename swaps the file in one step, so
    // a reader finds either the old content or the new, not a part.
    if (!closed || ::renameat(at_->folder(), temporaryAt_.c_str(), at_->folder(), at_->name()) != 0) {
        // A folder made under the name meanwhile (by another output's folder).
        const std::string reason = closed && errno == EISDIR ? "it is a folder" : lastSystemError();
        ::unlinkat(at_->folder(), temporaryAt_.c_str(), 0);
        throw Failure(1, name_ + ": cannot write: " + reason);
    }
#endif
    committed_ = true;
}

}  // namespace pixhost
