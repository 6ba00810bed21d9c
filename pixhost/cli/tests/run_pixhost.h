// Runs the pixhost program as its users do, in a folder of its own for each
// test, with the library of the build.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pixhost::testing {

namespace fs = std::filesystem;

struct Outcome {
    int status;  // the exit status, or -1 when ended by a signal
    std::string err;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string pixhostCommand() { return std::string(PIXHOST_PATH) + " --library " + PIXWASH_LIBRARY_PATH; }

class PixhostRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pixhost-run-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Folders a test made unreadable or read-only first.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (fs::is_directory(it->symlink_status()))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs pixhost with these arguments (a shell's words), standard output
    // into stdout.txt; `prefix` comes before the program (as a command that
    // runs it as another user).
    Outcome run(const std::string& arguments, const std::string& prefix = "") const {
        const std::string err = path("stderr.txt");
        const std::string command =
            prefix + pixhostCommand() + " " + arguments + " >" + path("stdout.txt") + " 2>" + err + " </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(err)};
    }

    // Every file under `folder` whose name starts with .pixhost-. Files may
    // come and go meanwhile.
    std::vector<std::string> temporaryFiles(const std::string& folder) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->path().filename().string().rfind(".pixhost-", 0) == 0) out.push_back(it->path().string());
        return out;
    }

    // The files under `folder` (symbolic links included), as paths relative
    // to it, sorted; a batch's record and lock left out.
    std::vector<std::string> filesUnder(const std::string& folder) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (!fs::is_directory(it->symlink_status()) && it->path().filename() != ".pixhost.record" &&
                it->path().filename() != ".pixhost.lock")
                out.push_back(it->path().lexically_relative(folder).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // What runs pixhost as a user without privileges: nothing, or for root,
    // setpriv as nobody (the test's folder then open to every user).
    std::string ordinaryUser() const {
        if (::geteuid() != 0) return "";
        fs::permissions(dir_, fs::perms::all);
        return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }

    fs::path dir_;
};

}  // namespace pixhost::testing
