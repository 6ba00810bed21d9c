// The Linux clipboard without a desktop: a failure the user can act on,
// reported without a source position.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CopyClip.h"
#include "error.h"

TEST(LinuxClipboard, NoDesktopIsAFailureToPlaceTheText) {
    const char* saved[2] = {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")};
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
    EXPECT_EQ(cliparg::getClipboardText(), "");
    if (saved[0]) setenv("DISPLAY", keep[0].c_str(), 1);
    if (saved[1]) setenv("WAYLAND_DISPLAY", keep[1].c_str(), 1);
}
