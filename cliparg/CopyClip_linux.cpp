// The desktop clipboard on Linux, through its standard command-line tools:
// wl-copy / wl-paste on Wayland, xclip or xsel on X. Each tool is started
// with an argument vector, never through a shell. A tool that fails is
// reported with its own words from its standard error.
#include <fcntl.h>
#include <sys/mman.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CopyClip.h"
#include "error.h"

extern char** environ;

namespace cliparg {
namespace {

struct Tool {
    const char* display;  // environment variable naming the desktop it serves
    std::vector<const char*> copy, paste;
};

const Tool kTools[] = {
    {"WAYLAND_DISPLAY", {"wl-copy"}, {"wl-paste", "--no-newline"}},
    {"DISPLAY", {"xclip", "-selection", "clipboard", "-in"}, {"xclip", "-selection", "clipboard", "-out"}},
    {"DISPLAY", {"xsel", "--clipboard", "--input"}, {"xsel", "--clipboard", "--output"}},
};

bool hasDisplay(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

class Pipe {
public:
    Pipe() {
        if (pipe2(fds_, O_CLOEXEC) != 0) throw Error("system error", std::string("pipe: ") + std::strerror(errno));
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int i) {
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = -1;
    }
    int fds_[2] = {-1, -1};
};

// Writes to a pipe whose reader may have gone without killing the process.
class IgnoreSigpipe {
public:
    IgnoreSigpipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved_);
    }
    ~IgnoreSigpipe() { sigaction(SIGPIPE, &saved_, nullptr); }

private:
    struct sigaction saved_ {};
};

// A file in memory that takes a tool's standard error. Unlike a pipe it
// needs no reader while the tool runs, and a tool that stays behind to serve
// the selection, holding it open, keeps nobody waiting.
class ErrorFile {
public:
    ErrorFile() : fd_(memfd_create("cliparg-tool-stderr", MFD_CLOEXEC)) {
        if (fd_ < 0) throw Error("system error", std::string("memfd_create: ") + std::strerror(errno));
    }
    ~ErrorFile() { ::close(fd_); }
    ErrorFile(const ErrorFile&) = delete;
    ErrorFile& operator=(const ErrorFile&) = delete;
    int fd() const { return fd_; }

    // What the tool wrote, its start at most, on one line: lines joined by
    // "; ", other control characters as spaces.
    std::string oneLine() const {
        char buffer[1024];
        ssize_t n;
        while ((n = pread(fd_, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
        }
        std::string line;
        bool pendingBreak = false;
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (c == '\n' || c == '\r') {
                pendingBreak = !line.empty();
                continue;
            }
            if (pendingBreak) line += "; ";
            pendingBreak = false;
            line += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }

private:
    int fd_;
};

// Starts argv[0] from PATH with stdin, stdout and stderr as given (-1:
// /dev/null); returns its pid, or -1 when it is not installed.
pid_t spawn(const std::vector<const char*>& command, int input, int output, int error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int given[3] = {input, output, error};
    for (int fd = 0; fd < 3; ++fd) {
        if (given[fd] >= 0)
            posix_spawn_file_actions_adddup2(&actions, given[fd], fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (const char* a : command) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == ENOENT || rc == EACCES) return -1;
    if (rc != 0) throw Error("system error", std::string("cannot start ") + argv[0] + ": " + std::strerror(rc));
    return pid;
}

int awaitExit(pid_t pid, const char* name) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Error("system error", std::string("waiting for ") + name + ": " + std::strerror(errno));
    }
    return status;
}

// A tool that did not end with status 0, in its own words when it left any.
ClipboardFailure toolFailure(const char* name, int status, const ErrorFile& errors) {
    std::string how = name;
    how += WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                             : " was ended by signal " + std::to_string(WTERMSIG(status));
    const std::string said = errors.oneLine();
    if (!said.empty()) how += ": " + said;
    return ClipboardFailure(how);
}

std::string unavailable() {
    const bool wayland = hasDisplay("WAYLAND_DISPLAY"), x = hasDisplay("DISPLAY");
    if (!wayland && !x) return "no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set";
    std::string missing;
    if (wayland) missing += "wl-copy (wl-clipboard)";
    if (x) missing += std::string(missing.empty() ? "" : ", ") + "xclip or xsel";
    return "no clipboard tool is installed: install " + missing;
}

}  // namespace

const std::string& setClipboardText(const std::string& text) {
    for (const Tool& tool : kTools) {
        if (!hasDisplay(tool.display)) continue;
        Pipe input;
        ErrorFile errors;
        const pid_t pid = spawn(tool.copy, input.read(), -1, errors.fd());
        if (pid < 0) continue;
        input.closeRead();
        {
            IgnoreSigpipe guard;
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::write(input.write(), text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // the tool went away; its status tells why
                done += static_cast<std::size_t>(n);
            }
            input.closeWrite();
        }
        const int status = awaitExit(pid, tool.copy[0]);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return text;
        throw toolFailure(tool.copy[0], status, errors);
    }
    throw ClipboardFailure(unavailable());
}

std::string getClipboardText() {
    for (const Tool& tool : kTools) {
        if (!hasDisplay(tool.display)) continue;
        Pipe output;
        const pid_t pid = spawn(tool.paste, -1, output.write(), -1);
        if (pid < 0) continue;
        output.closeWrite();
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(output.read(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};  // no text on the clipboard
        const auto nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        return text;
    }
    return {};
}

}  // namespace cliparg
