// The Linux clipboard without a desktop: a failure the user can act on,
// reported without a source position.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "CopyClip.h"
#include "error.h"

TEST(LinuxClipboard, NoDesktopIsAFailureToPlaceTheText) {
    const char* saved[2] = {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")};
    // The values are copied because changing the environment may invalidate getenv's pointers;
    // afterwards those pointers only tell whether a variable was set.
    const std::string keep[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    try {
        cliparg::setClipboardText("x");
        ADD_FAILURE() << "no error";
    } catch (const cliparg::ClipboardFailure& e) {
        const std::string report = cliparg::describeUncaught(std::current_exception());
        EXPECT_EQ(report, "cliparg: no desktop clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set\n");
    }
    // With no desktop, reading gives an empty text where writing throws.
    EXPECT_EQ(cliparg::getClipboardText(), "");
    if (saved[0]) setenv("DISPLAY", keep[0].c_str(), 1);
    if (saved[1]) setenv("WAYLAND_DISPLAY", keep[1].c_str(), 1);
}

// The first tool of a desktop missing, the next one is used: here X with
// xclip missing and a stand-in for xsel alone on PATH.
TEST(LinuxClipboard, AMissingToolIsPassedOverForTheNext) {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("cliparg-tools-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path got = dir / "got";
    {
        // The inner scope closes the stream, so the script is completely written before it is run.
        // With --input as its second argument it stores standard input in "got"; otherwise it
        // prints that file. It calls /bin/cat by full path because PATH will hold only this
        // directory.
        std::ofstream stub(dir / "xsel");
        stub << "#!/bin/sh\n[ \"$2\" = --input ] && exec /bin/cat >" << got.string() << "\n/bin/cat " << got.string()
             << "\n";
    }
    fs::permissions(dir / "xsel", fs::perms::owner_all);
    const char* names[3] = {"PATH", "DISPLAY", "WAYLAND_DISPLAY"};
    std::string kept[3];
    // Tells an unset variable from an empty one, so that each is put back as it was.
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        kept[i] = v ? v : "";
    }
    setenv("PATH", dir.c_str(), 1);
    // The stub contacts no X server, so the variable only has to be set.
    setenv("DISPLAY", ":98", 1);
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_NO_THROW(cliparg::setClipboardText("through xsel"));
    // Reading the file directly checks the write on its own, before getClipboardText goes through
    // the stub's other branch.
    std::ifstream in(got);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "through xsel");
    EXPECT_EQ(cliparg::getClipboardText(), "through xsel");
    for (int i = 0; i < 3; ++i)
        if (had[i])
            setenv(names[i], kept[i].c_str(), 1);
        else
            unsetenv(names[i]);
    fs::remove_all(dir);
}
