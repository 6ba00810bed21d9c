#include "files.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "picture.h"

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pixhost {
namespace {

constexpr std::size_t kBuffer = 1 << 16;

// The folder part of a path, with its separator ("" for the current one).
std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    const auto slash = path.find_last_of("/\\:");
#else
    const auto slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string text(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(at.c_str(), text.data(), text.size());
        if (n < 0) throw Failure(1, path + ": cannot write: " + lastSystemError());
        if (std::size_t(n) >= text.size()) return at;  // changed meanwhile: the rename follows nothing
        text.resize(std::size_t(n));
        at = text[0] == '/' ? text : folderOf(at) + text;
    }
    errno = ELOOP;
    throw Failure(1, path + ": cannot write: " + lastSystemError());
}
#endif

}  // namespace

std::filesystem::path toPath(const std::string& utf8) {
#if defined(_WIN32)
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
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* wide) {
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
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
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

#if defined(_WIN32)
namespace {
// The file's information by a handle that reads only its attributes
// (a folder too).
bool fileInformation(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool got = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return got;
}
}  // namespace

std::optional<FileId> fileId(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!fileInformation(path, info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!fileInformation(path, info)) return std::nullopt;
    return FileStamp{std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
                     std::int64_t(std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                                  info.ftLastWriteTime.dwLowDateTime)};
}
#else
std::optional<FileId> fileId(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

std::optional<FileStamp> fileStamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{std::uint64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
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
    const std::wstring wide = widen(path);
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

std::size_t InputFile::read(void* dst, std::size_t n) {
    std::size_t done = 0;
    auto* out = static_cast<char*>(dst);
    while (done < n) {
        const std::size_t chunk = std::min<std::size_t>(n - done, 1 << 30);
#if defined(_WIN32)
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, DWORD(chunk), &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) break;
            throw Failure(1, name_ + ": cannot read: " + lastSystemError());
        }
#else
        const ssize_t got = ::read(int(handle_), out + done, chunk);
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
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) throw Failure(1, path + ": cannot write: it is a folder");
        if (attributes & FILE_ATTRIBUTE_READONLY) {
            SetLastError(ERROR_ACCESS_DENIED);
            throw Failure(1, path + ": cannot write: " + lastSystemError());
        }
        replacing_ = true;
    }
#else
    target_ = linkTarget(path);
    struct stat existing;
    if (::stat(target_.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) throw Failure(1, path + ": cannot write: it is a folder");
        if (::access(target_.c_str(), W_OK) != 0) throw Failure(1, path + ": cannot write: " + lastSystemError());
        if (!S_ISREG(existing.st_mode)) {
            // A device or a pipe is written as it is: it cannot be replaced.
            const int fd = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) throw Failure(1, path + ": cannot write: " + lastSystemError());
            handle_ = fd;
            direct_ = true;
            return;
        }
        replacing_ = true;
    }
#endif
    const std::string folder = folderOf(target_);
    std::mt19937_64 rng(std::random_device{}() ^ std::uint64_t(std::uintptr_t(this)));
    for (int attempt = 0;; ++attempt) {
        temporary_ = folder + ".pixhost-" + randomSuffix(rng);
#if defined(_WIN32)
        HANDLE h = CreateFileW(widen(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            return;
        }
        const bool exists = GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS;
#else
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            handle_ = fd;
            if (replacing_) keepOwnerAndMode(fd, existing);
            return;
        }
        const bool exists = errno == EEXIST;
#endif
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
    if (::fchmod(fd, existing.st_mode & 07777) != 0) {
        const std::string reason = lastSystemError();
        discard();
        throw Failure(1, name_ + ": cannot keep its permissions: " + reason);
    }
}
#endif

OutputFile::~OutputFile() {
    if (!committed_) discard();
}

void OutputFile::discard() {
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
    DeleteFileW(widen(temporary_).c_str());
#else
    ::close(int(handle_));
    ::unlink(temporary_.c_str());
#endif
    handle_ = -1;
}

void OutputFile::write(const void* src, std::size_t n) {
    const char* p = static_cast<const char*>(src);
    if (buffer_.size() + n > kBuffer) flush();
    if (n >= kBuffer) {
        buffer_.assign(p, n);
        flush();
        return;
    }
    buffer_.append(p, n);
}

void OutputFile::flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const std::size_t chunk = std::min<std::size_t>(buffer_.size() - done, 1 << 30);
#if defined(_WIN32)
        DWORD put = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), buffer_.data() + done, DWORD(chunk), &put, nullptr) ||
            put == 0)
            throw Failure(1, name_ + ": cannot write: " + lastSystemError());
#else
        const ssize_t put = ::write(int(handle_), buffer_.data() + done, chunk);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw Failure(1, name_ + ": cannot write: " + lastSystemError());
#endif
        done += std::size_t(put);
    }
    buffer_.clear();
}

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
    const std::wstring temporary = widen(temporary_), target = widen(target_);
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
        const std::string reason = lastSystemError();
        DeleteFileW(temporary.c_str());
        throw Failure(1, name_ + ": cannot write: " + reason);
    }
#else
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
            ::unlink(temporary_.c_str());
            throw;
        }
    }
    if (!closed || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const std::string reason = lastSystemError();
        ::unlink(temporary_.c_str());
        throw Failure(1, name_ + ": cannot write: " + reason);
    }
#endif
    committed_ = true;
}

}  // namespace pixhost
