// The command line's arguments and OUT as users expect them: a negative ARG,
// an OUT that exists (its permissions), that is a symbolic link, a device or
// a pipe, or cannot be written (found before any decoding), and "-" on a
// terminal.
#include <sys/stat.h>

#include <random>

#include "cases.h"
#include "passes.h"
#include "run_pixhost.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

using namespace pixhost::testing;

namespace {

class Out : public PixhostRun {
protected:
    void SetUp() override {
        PixhostRun::SetUp();
        std::mt19937 rng(7);
        pixels_.resize(std::size_t(kW * kH * 4));
        for (auto& b : pixels_) b = std::uint8_t(rng());
        ASSERT_TRUE(stbi_write_png(path("in.png").c_str(), kW, kH, 4, pixels_.data(), kW * 4));
        const std::string png = readFile(path("in.png"));
        std::ofstream(path("half.png"), std::ios::binary) << png.substr(0, png.size() / 2);
    }
    static mode_t modeOf(const std::string& file) {
        struct stat st {};
        stat(file.c_str(), &st);
        return st.st_mode & 07777;
    }
    bool isPicture(const std::string& file) const {
        int w = 0, h = 0, c = 0;
        stbi_uc* p = stbi_load(file.c_str(), &w, &h, &c, 0);
        stbi_image_free(p);
        return p && w == kW && h == kH;
    }
    static constexpr int kW = 7, kH = 5;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace

// An ARG that starts with "-" and a digit is the argument, in both forms;
// a negative amount, taken with wrap-around, only with --wrap.
TEST_F(Out, NegativeArgumentIsTheArgument) {
    for (const std::int32_t amount : {-5, -200, -2147483647 - 1}) {
        std::vector<pixwash::cases::Px> px;
        for (int i = 0; i < kW * kH; ++i)
            px.push_back({pixels_[4 * i + 2], pixels_[4 * i + 1], pixels_[4 * i], pixels_[4 * i + 3]});
        pixwash::cases::Storage storage(kW, kH, px);
        pixwash::plain::darken({storage.firstRow(), kW, kH}, amount);
        const auto want = storage.pixels();
        const std::string a = std::to_string(amount);
        for (const std::string& arguments :
             {"--wrap Darken " + a + " " + path("in.png") + " " + path("out.png"),
              "--quality 50 Darken " + a + " --wrap " + path("in.png") + " " + path("out.png"),
              "Darken " + a + " --out-dir " + path("dir") + " --wrap " + path("in.png")}) {
            const Outcome r = run(arguments);
            ASSERT_EQ(r.status, 0) << arguments << "\n" << r.err;
            const std::string file = fs::exists(path("out.png")) ? path("out.png") : path("dir/in.png");
            int w = 0, h = 0, c = 0;
            stbi_uc* got = stbi_load(file.c_str(), &w, &h, &c, 4);
            ASSERT_TRUE(got) << arguments;
            for (int i = 0; i < kW * kH; ++i) {
                const auto& p = want[std::size_t(i)];
                ASSERT_EQ((std::array<int, 3>{got[4 * i], got[4 * i + 1], got[4 * i + 2]}),
                          (std::array<int, 3>{p.r, p.g, p.b}))
                    << arguments << ", pixel " << i;
            }
            stbi_image_free(got);
            fs::remove(path("out.png"));
            fs::remove_all(path("dir"));
        }
    }
    // Any other word that starts with "-" is an option.
    EXPECT_EQ(run("Darken -x5 " + path("in.png") + " " + path("out.png")).status, 2);
}

// Replacing an OUT keeps its permission bits; a new OUT has the usual ones.
TEST_F(Out, ExistingOutputKeepsItsPermissions) {
    for (const mode_t mode : {0600, 0640, 0604, 0755}) {
        std::ofstream(path("old.png")) << "old";
        ::chmod(path("old.png").c_str(), mode);
        const Outcome r = run("Invert " + path("in.png") + " " + path("old.png"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(isPicture(path("old.png")));
        EXPECT_EQ(modeOf(path("old.png")), mode);
    }
    if (::geteuid() == 0) {  // root replaces another user's file: it stays theirs
        ::chown(path("old.png").c_str(), 65534, 65534);
        ASSERT_EQ(run("Invert " + path("in.png") + " " + path("old.png")).status, 0);
        struct stat st {};
        ::stat(path("old.png").c_str(), &st);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(run("Invert " + path("in.png") + " " + path("new.png")).status, 0);
    EXPECT_EQ(modeOf(path("new.png")), 0666 & ~mask);
}

// A symbolic link as OUT: the file it leads to is replaced, wherever it lies
// and whether or not it exists, and the link stays.
TEST_F(Out, SymbolicLinkWritesWhatItPointsTo) {
    fs::create_directories(path("elsewhere"));
    std::ofstream(path("elsewhere/real.png")) << "old";
    ::chmod(path("elsewhere/real.png").c_str(), 0600);
    const struct {
        const char* link;
        const char* to;  // as the link says it
        const char* target;
    } cases[] = {
        {"relative.png", "elsewhere/real.png", "elsewhere/real.png"},
        {"absolute.png", nullptr, "elsewhere/real.png"},
        {"dangling.png", "elsewhere/new.png", "elsewhere/new.png"},
        {"chain.png", "relative.png", "elsewhere/real.png"},
        {"elsewhere/up.png", "../top.png", "top.png"},
    };
    for (const auto& c : cases) {
        const std::string to = c.to ? c.to : path(c.target);
        fs::create_symlink(to, path(c.link));
        const Outcome r = run("Invert " + path("in.png") + " " + path(c.link));
        ASSERT_EQ(r.status, 0) << c.link << "\n" << r.err;
        EXPECT_TRUE(fs::is_symlink(path(c.link))) << c.link;
        EXPECT_EQ(fs::read_symlink(path(c.link)).string(), to) << c.link;
        EXPECT_TRUE(isPicture(path(c.target))) << c.link;
        EXPECT_EQ(temporaryFiles(dir_.string()), std::vector<std::string>{}) << c.link;
        fs::remove(path(c.target));
    }
    std::ofstream(path("elsewhere/real.png")) << "old";
    ::chmod(path("elsewhere/real.png").c_str(), 0640);
    ASSERT_EQ(run("Invert " + path("in.png") + " " + path("relative.png")).status, 0);
    EXPECT_EQ(modeOf(path("elsewhere/real.png")), 0640u);
    // A loop of links cannot be written.
    fs::create_symlink("loop-b.png", path("loop-a.png"));
    fs::create_symlink("loop-a.png", path("loop-b.png"));
    const Outcome r = run("Invert " + path("in.png") + " " + path("loop-a.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("loop-a.png: cannot write: "), std::string::npos) << r.err;
}

// Faults of OUT are found before the input is decoded: with a corrupt
// input, the message is about OUT.
TEST_F(Out, FaultsOfOutComeBeforeDecoding) {
    fs::create_directories(path("locked"));
    fs::create_directories(path("folder.png"));
    std::ofstream(path("readonly.png")) << "keep me";
    ::chmod(path("readonly.png").c_str(), 0444);
    ::chmod(path("locked").c_str(), 0555);
    const std::string user = ordinaryUser();
    const struct {
        std::string out, message;
    } cases[] = {
        {path("no/such/folder/out.png"), "out.png: cannot write: No such file or directory"},
        {path("locked/out.png"), "out.png: cannot write: Permission denied"},
        {path("readonly.png"), "readonly.png: cannot write: Permission denied"},
    };
    for (const auto& c : cases) {
        const Outcome r = run("Invert " + path("half.png") + " " + c.out, user);
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.out << "\n" << r.err;
        EXPECT_EQ(r.err.find("half.png"), std::string::npos) << r.err;
    }
    EXPECT_EQ(readFile(path("readonly.png")), "keep me");
    EXPECT_EQ(temporaryFiles(dir_.string()), std::vector<std::string>{});
    // The same in the batch form: the picture fails on its output.
    fs::create_directories(path("batch/in.png"));
    const Outcome r = run("Invert --out-dir " + path("batch") + " " + path("half.png") + " " + path("in.png"));
    EXPECT_NE(r.err.find("batch/in.png: cannot write: it is a folder"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("half.png: bad PNG"), std::string::npos) << r.err;  // its output is free
}

// A device or a pipe as OUT is written as it is, never replaced.
TEST_F(Out, PipeIsWrittenNotReplaced) {
    ASSERT_EQ(::mkfifo(path("pipe.png").c_str(), 0600), 0);
    const std::string command = "timeout 20 cat " + path("pipe.png") + " >" + path("through.png") + " & reader=$!; " +
                                pixhostCommand() + " Invert " + path("in.png") + " " + path("pipe.png") +
                                " 2>" + path("stderr.txt") + "; status=$?; wait $reader; exit $status";
    const int raw = std::system(("sh -c '" + command + "'").c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(path("stderr.txt"));
    EXPECT_EQ(fs::status(path("pipe.png")).type(), fs::file_type::fifo);
    EXPECT_TRUE(isPicture(path("through.png")));
    // (A device such as /dev/null is written the same way; it is not tried
    // here, where a fault would replace the system's own.)
}

// "-" as OUT writes no picture to a terminal, and says so; to a pipe it does.
TEST_F(Out, StandardOutputOnATerminal) {
    const std::string command = "script -qec '" + pixhostCommand() + " Invert " + path("in.png") + " -' " +
                                path("typescript") + " >" + path("seen") + " 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    const std::string seen = readFile(path("seen"));
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw << "\n" << seen;
    EXPECT_NE(seen.find("pixhost: standard output is a terminal: no picture is written to it"), std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("PNG"), std::string::npos) << seen;
    const Outcome piped = run("Invert " + path("in.png") + " -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFile(path("stdout.txt")).substr(1, 3), "PNG");
}

// The man page documents every option that --help lists.
TEST_F(Out, ManPageCoversEveryOption) {
    ASSERT_EQ(run("--help").status, 0);
    const std::string help = readFile(path("stdout.txt")), man = readFile(PIXHOST_MAN_PAGE);
    ASSERT_FALSE(man.empty());
    int options = 0;
    for (std::size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
        const std::size_t start = at + 3, end = help.find_first_of(" \n", start);
        std::string option = help.substr(start, end - start), troff;
        for (char ch : option) troff += ch == '-' ? "\\-" : std::string(1, ch);
        // The head of a tagged paragraph of OPTIONS: .B, .BI or .BR.
        bool found = false;
        for (const char* macro : {".TP\n.B ", ".TP\n.BI ", ".TP\n.BR "})
            found = found || man.find(macro + troff) != std::string::npos;
        EXPECT_TRUE(found) << option;
        ++options;
    }
    EXPECT_GE(options, 12);
}

// --list gives each argument's useful range, on its filter's line.
TEST_F(Out, ListGivesEachArgumentsRange) {
    ASSERT_EQ(run("--list").status, 0);
    const std::string list = readFile(path("stdout.txt"));
    for (const std::string line : {"Brighten AMOUNT ", "Darken AMOUNT ", "Frost COPYCOUNT "}) {
        const std::size_t at = list.find("  " + line);
        ASSERT_NE(at, std::string::npos) << line;
        const std::string whole = list.substr(at, list.find('\n', at) - at);
        EXPECT_NE(whole.find(line[0] == 'F' ? "useful COPYCOUNT: 1 " : "useful AMOUNT: 1 to 255 "), std::string::npos)
            << whole;
    }
    // The filters after Frost take none.
    EXPECT_EQ(list.find("useful", list.find("\n", list.find("  Frost"))), std::string::npos);
}

// --png-level N writes every strip at level N (its zlib header says which:
// FLEVEL 0 for levels 0 and 1, 1 for 2 to 5, 2 for 6, 3 for 7 to 9); without
// it the strips choose 4 or 6 and the header is level 6's. The pixels are
// the same whatever the level.
TEST_F(Out, PngLevelIsForced) {
    const auto flevel = [&](const std::string& file) {
        const std::string png = readFile(file);
        const std::size_t at = png.find("IDAT");
        return at == std::string::npos || at + 6 > png.size() ? -1 : (std::uint8_t(png[at + 5]) >> 6);
    };
    const auto pixelsOf = [&](const std::string& file) {
        int w = 0, h = 0, c = 0;
        stbi_uc* p = stbi_load(file.c_str(), &w, &h, &c, 4);
        std::vector<std::uint8_t> out(p, p ? p + std::size_t(w) * std::size_t(h) * 4 : p);
        stbi_image_free(p);
        return out;
    };
    ASSERT_EQ(run("Invert " + path("in.png") + " " + path("default.png")).err, "");
    EXPECT_EQ(flevel(path("default.png")), 2);
    const auto want = pixelsOf(path("default.png"));
    ASSERT_EQ(want.size(), std::size_t(kW * kH * 4));
    for (const auto& [level, expected] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {4, 1}, {6, 2}, {9, 3}}) {
        const std::string out = path("level" + std::to_string(level) + ".png");
        ASSERT_EQ(run("--png-level " + std::to_string(level) + " Invert " + path("in.png") + " " + out).err, "");
        EXPECT_EQ(flevel(out), expected) << level;
        EXPECT_EQ(pixelsOf(out), want) << level;
    }
    EXPECT_EQ(run("--png-level 10 Invert " + path("in.png") + " " + path("ten.png")).status, 2);
}
