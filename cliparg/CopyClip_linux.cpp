// The desktop clipboard on Linux, through its standard command-line tools:
// wl-copy / wl-paste on Wayland, xclip or xsel on X. Each tool is started
// with an argument vector, never through a shell.
#include <fcntl.h>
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

// Starts argv[0] from PATH with stdin and stdout as given (-1: /dev/null)
// and stderr on /dev/null; returns its pid, or -1 when it is not installed.
pid_t spawn(const std::vector<const char*>& command, int input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A tool that stays behind to serve the selection must not hold our
    // standard error open.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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

void awaitSuccess(pid_t pid, const char* name) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Error("system error", std::string("waiting for ") + name + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    const std::string how = WIFEXITED(status) ? "exited with status " + std::to_string(WEXITSTATUS(status))
                                              : "was ended by signal " + std::to_string(WTERMSIG(status));
    throw Error("clipboard error", std::string(name) + " " + how);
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
        const pid_t pid = spawn(tool.copy, input.read(), -1);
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
        awaitSuccess(pid, tool.copy[0]);
        return text;
    }
    throw Error("clipboard unavailable", unavailable());
}

std::string getClipboardText() {
    for (const Tool& tool : kTools) {
        if (!hasDisplay(tool.display)) continue;
        Pipe output;
        const pid_t pid = spawn(tool.paste, -1, output.write());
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
