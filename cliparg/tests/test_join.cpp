/*
 * Checks how arguments become one text and how a run's ending becomes a status and a report. The
 * join tests call joinArguments directly; the top-level tests pass small bodies to runTopLevel and
 * collect what it reports. No case gets as far as the clipboard: the one that calls cliparg::main
 * fails in the join.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "error.h"
#include "main.h"

using cliparg::joinArguments;
using Args = std::vector<std::string>;

TEST(Join, ArgumentsAfterTheProgramNameWithSingleSpaces) {
    // Empty arguments keep their separators, so "a", "", "b" gives two spaces. Texts holding a 0
    // byte need an explicit length, as a plain literal would end at it: 2 bytes of UTF-8, a space
    // and "a\0b" make 6.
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
        // The source position is a default argument of Error's constructor, so it names the file
        // of the throw, not error.h.
        EXPECT_NE(report.find("main.cpp:"), std::string::npos) << report;
        EXPECT_NE(report.find("empty"), std::string::npos) << report;
    }
}

// The one top-level handler of both start-ups: the status of the run, or 1
// and one line of report for whatever error ends it.
TEST(TopLevel, StatusAndReportOfEveryEnding) {
    const struct {
        const char* what;
        std::function<int()> body;
        int status;
        std::string reportStart;  // empty: nothing reported
        // Left empty, it is found at position 0 of whatever was reported, so the check passes.
        std::string reportHas = "";
    } cases[] = {
        {"a normal run", [] { return 0; }, 0, ""},
        {"an empty argument list", [] { return cliparg::main({}); }, 1, "cliparg: range violation at ",
         "main.cpp:"},
        {"a failure to place the text",
         []() -> int { throw cliparg::ClipboardFailure("the clipboard is in use by another program"); }, 1,
         "cliparg: the clipboard is in use by another program\n"},
        {"memory running out", []() -> int { throw std::bad_alloc(); }, 1, "cliparg: out of memory "},
        {"a foreign exception", []() -> int { throw std::logic_error("odd"); }, 1, "cliparg: unexpected error: odd\n"},
        {"no exception object", []() -> int { throw 42; }, 1, "cliparg: unknown error\n"},
    };
    for (const auto& c : cases) {
        std::string report;
        int reports = 0;
        const int status = cliparg::runTopLevel(c.body, [&](const std::string& text) {
            report += text;
            ++reports;
        });
        EXPECT_EQ(status, c.status) << c.what;
        if (c.reportStart.empty()) {
            EXPECT_EQ(reports, 0) << c.what << ": " << report;
            continue;
        }
        EXPECT_EQ(reports, 1) << c.what;
        EXPECT_EQ(report.substr(0, c.reportStart.size()), c.reportStart) << c.what;
        EXPECT_NE(report.find(c.reportHas), std::string::npos) << c.what << ": " << report;
        // The first line feed must be the last character, which rules out a second line as well as
        // a missing end.
        EXPECT_EQ(report.find('\n'), report.size() - 1) << c.what << ": not one line: " << report;
    }
}

// Both the body and the report throw; the second error must not escape runTopLevel or change the
// status.
TEST(TopLevel, AReportThatFailsStillEndsWithStatus1) {
    EXPECT_EQ(cliparg::runTopLevel([]() -> int { throw std::runtime_error("x"); },
                                   [](const std::string&) { throw std::runtime_error("no stderr"); }),
              1);
}
