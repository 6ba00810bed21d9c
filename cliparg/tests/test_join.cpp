#include <gtest/gtest.h>

#include <cstdlib>

#include "CopyClip.h"
#include "error.h"
#include "main.h"

using cliparg::joinArguments;
using Args = std::vector<std::string>;

TEST(Join, ArgumentsAfterTheProgramNameWithSingleSpaces) {
    const struct {
        Args arguments;
        std::string joined;
    } cases[] = {
        {{"cliparg"}, ""},
        {{"cliparg", "a", "bc"}, "a bc"},
        {{"cliparg", "a b"}, "a b"},
        {{"cliparg", "a", "", "b"}, "a  b"},
        {{"cliparg", "", ""}, " "},
        {{"cliparg", " x ", "-h", "/?", "*.txt"}, " x  -h /? *.txt"},
        {{"cliparg", "\xC3\xA9", std::string("a\0b", 3)}, std::string("\xC3\xA9 a\0b", 6)},
    };
    for (const auto& c : cases) EXPECT_EQ(joinArguments(c.arguments), c.joined);
}

TEST(Join, EmptyListIsARangeViolation) {
    try {
        joinArguments({});
        FAIL() << "no error";
    } catch (const cliparg::Error& e) {
        EXPECT_STREQ(e.kind(), "range violation");
        const std::string report = cliparg::describeUncaught(std::current_exception());
        EXPECT_NE(report.find("range violation at "), std::string::npos) << report;
        EXPECT_NE(report.find("main.cpp:"), std::string::npos) << report;
        EXPECT_NE(report.find("empty"), std::string::npos) << report;
    }
}

TEST(LinuxClipboard, NoDesktopIsAnError) {
    const char* saved[2] = {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")};
    const std::string keep[2] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : ""};
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    try {
        cliparg::setClipboardText("x");
        ADD_FAILURE() << "no error";
    } catch (const cliparg::Error& e) {
        EXPECT_NE(std::string(e.what()).find("DISPLAY"), std::string::npos) << e.what();
    }
    EXPECT_EQ(cliparg::getClipboardText(), "");
    if (saved[0]) setenv("DISPLAY", keep[0].c_str(), 1);
    if (saved[1]) setenv("WAYLAND_DISPLAY", keep[1].c_str(), 1);
}
