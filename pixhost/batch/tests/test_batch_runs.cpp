// The batch form through the program: names, formats, skipping and forcing,
// failures among good pictures, and stopping on a signal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <random>
#include <thread>

#include "codecs.h"
#include "picture_fixtures.h"
#include "run_pixhost.h"

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

using namespace pixhost::testing;

namespace {

class Batch : public PixhostRun {
protected:
    // A picture of noise, w x h, as PNG (or BMP when the name says so).
    void picture(const std::string& name, int w, int h) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::mt19937 rng(unsigned(w * 131 + h));
        std::vector<std::uint8_t> rgba(std::size_t(w * h * 4));
        for (auto& b : rgba) b = std::uint8_t(rng());
        const bool bmp = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
        ASSERT_TRUE(bmp ? stbi_write_bmp(path(name).c_str(), w, h, 4, rgba.data())
                        : stbi_write_png(path(name).c_str(), w, h, 4, rgba.data(), w * 4));
    }
    void text(const std::string& name, const std::string& contents) const {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << contents;
    }
    static std::string lastLine(const std::string& err) {
        const auto end = err.find_last_not_of('\n');
        if (end == std::string::npos) return "";
        const auto start = err.find_last_of('\n', end);
        return err.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
    }
};

bool decodes(const std::string& file, int w, int h) {
    int gw = 0, gh = 0, c = 0;
    stbi_uc* p = stbi_load(file.c_str(), &gw, &gh, &c, 0);
    stbi_image_free(p);
    return p && gw == w && gh == h;
}

}  // namespace

// Files and a nested folder: a file's output has its name, a found
// picture's its path inside the folder; other files in the folder are
// passed over. Each output is what the one-picture form writes, and in the
// input's format unless --format says otherwise.
TEST_F(Batch, OutputsUnderTheirNames) {
    picture("a.png", 20, 10);
    fs::create_directories(path("photos"));
    pixhost::fixtures::writePhotoJpeg(path("photos/x.jpg"), 32, 24, false, false);
    picture("photos/sub/y.bmp", 9, 7);
    picture("photos/sub/deeper/z", 5, 5);  // a PNG without an extension
    text("photos/notes.txt", "hello");
    text("photos/fake.png", "not a picture at all");

    Outcome r = run("Invert --out-dir " + path("out") + " " + path("a.png") + " " + path("photos"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "2 passed over: 2 other\n4 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(filesUnder(path("out")), (std::vector<std::string>{"a.png", "sub/deeper/z", "sub/y.bmp", "x.jpg"}));
    const struct {
        const char* in;
        const char* out;
        const char* converted;
    } pictures[] = {{"a.png", "a.png", "a.png"},
                    {"photos/x.jpg", "x.jpg", "x.png"},
                    {"photos/sub/y.bmp", "sub/y.bmp", "sub/y.png"},
                    {"photos/sub/deeper/z", "sub/deeper/z", "sub/deeper/z.png"}};
    for (const auto& p : pictures) {
        const std::string kept = fs::path(p.out).extension() == ".bmp" ? "bmp" : fs::path(p.out).extension() == ".jpg" ? "jpeg" : "png";
        ASSERT_EQ(run("--format " + kept + " Invert " + path(p.in) + " " + path("one")).status, 0) << p.in;
        EXPECT_EQ(readFile(path("out/") + p.out), readFile(path("one"))) << p.in;
    }

    r = run("--format png Invert --out-dir " + path("png") + " " + path("a.png") + " " + path("photos"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesUnder(path("png")), (std::vector<std::string>{"a.png", "sub/deeper/z.png", "sub/y.png", "x.png"}));
    for (const auto& p : pictures) {
        ASSERT_EQ(run("Invert " + path(p.in) + " " + path("one.png")).status, 0) << p.in;
        EXPECT_EQ(readFile(path("png/") + p.converted), readFile(path("one.png"))) << p.in;
    }
}

// A re-run does only what is left: outputs made the same way from their
// inputs as they are are skipped; an input changed since, or another
// argument, redoes them and says why; --force redoes them all.
TEST_F(Batch, RerunRedoesWhatWasMadeOtherwise) {
    for (const char* name : {"in/a.png", "in/b.png", "in/c.png"}) picture(name, 8, 8);
    const std::string command = " --out-dir " + path("out") + " " + path("in");
    ASSERT_EQ(run("Darken 40" + command).err, "3 written, 0 skipped, 0 failed\n");
    const auto written = fs::last_write_time(path("out/a.png"));
    Outcome r = run("Darken 40" + command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "0 written, 3 skipped, 0 failed\n");
    EXPECT_EQ(fs::last_write_time(path("out/a.png")), written);

    fs::last_write_time(path("in/b.png"), fs::last_write_time(path("in/b.png")) + std::chrono::seconds(2));
    EXPECT_EQ(run("Darken 40" + command).err, "1 redone: their input changed\n1 written, 2 skipped, 0 failed\n");
    r = run("Darken 20" + command);
    EXPECT_EQ(r.err, "3 redone: made by Darken 40\n3 written, 0 skipped, 0 failed\n");
    ASSERT_EQ(run("Darken 20 " + path("in/c.png") + " " + path("one.png")).status, 0);
    EXPECT_EQ(readFile(path("out/c.png")), readFile(path("one.png")));
    EXPECT_EQ(run("--format png --png-level 9 Darken 20" + command).err,
              "3 redone: made at the default PNG level\n3 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(run("--force --png-level 9 Darken 20" + command).err, "3 written, 0 skipped, 0 failed\n");
    EXPECT_NE(fs::last_write_time(path("out/a.png")), written);
}

// The TIFF options are part of how an output is made: another compression
// redoes the TIFF outputs, and only those; another --frame redoes them all;
// so are WebP's quality and --lossless.
TEST_F(Batch, RerunWithOtherTiffOptionsRedoes) {
    for (const char* name : {"in/a.png", "in/b.png"}) picture(name, 6, 4);
    const std::string tiff = " Invert --out-dir " + path("tif") + " " + path("in");
    const std::string png = " Invert --out-dir " + path("png") + " " + path("in");
    ASSERT_EQ(run("--format tiff" + tiff).err, "2 written, 0 skipped, 0 failed\n");
    ASSERT_EQ(run(png).err, "2 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(run("--format tiff --tiff-compression deflate" + tiff).err, "0 written, 2 skipped, 0 failed\n");
    EXPECT_EQ(run("--format tiff --tiff-compression lzw" + tiff).err,
              "2 redone: made with --tiff-compression deflate\n2 written, 0 skipped, 0 failed\n");
    ASSERT_EQ(run("--tiff-compression lzw Invert " + path("in/a.png") + " " + path("one.tif")).status, 0);
    EXPECT_EQ(readFile(path("tif/a.tif")), readFile(path("one.tif")));
    EXPECT_EQ(run("--tiff-compression lzw" + png).err, "0 written, 2 skipped, 0 failed\n");
    EXPECT_EQ(run("--frame 1" + png).err, "2 redone: made from every page or frame\n2 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(run(png).err, "2 redone: made from page 1 alone\n2 written, 0 skipped, 0 failed\n");
    // WebP's quality, or lossless, likewise.
    const std::string webp = " Invert --format webp --out-dir " + path("webp") + " " + path("in");
    ASSERT_EQ(run(webp).err, "2 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(run("--quality 90" + webp).err, "0 written, 2 skipped, 0 failed\n");
    EXPECT_EQ(run("--lossless" + webp).err, "2 redone: made at quality 90\n2 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(run("--lossless --quality 50" + webp).err, "0 written, 2 skipped, 0 failed\n");
    EXPECT_EQ(run(webp).err, "2 redone: made lossless\n2 written, 0 skipped, 0 failed\n");
}

// A file in the output folder that pixhost did not write is never replaced
// nor taken as up to date, whatever its time: a clash, unless --force.
TEST_F(Batch, UsersOwnFileIsKept) {
    for (const char* name : {"in/a.png", "in/b.png"}) picture(name, 6, 6);
    text("out/a.png", "the user's own");
    fs::last_write_time(path("out/a.png"), fs::last_write_time(path("in/a.png")) + std::chrono::hours(1));
    const std::string command = "Invert --out-dir " + path("out") + " " + path("in");
    for (int run_ = 0; run_ < 2; ++run_) {
        const Outcome r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("pixhost: " + path("out/a.png") + ": a file that pixhost did not write is in the way of " +
                             path("in/a.png") + ", so it is kept (move it away, or give --force to replace it)"),
                  std::string::npos) << r.err;
        EXPECT_EQ(lastLine(r.err), run_ == 0 ? "1 written, 0 skipped, 1 failed" : "0 written, 1 skipped, 1 failed");
        EXPECT_EQ(readFile(path("out/a.png")), "the user's own");
    }
    // Replaced by what pixhost writes, it is pixhost's own.
    const Outcome forced = run("--force " + command);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(decodes(path("out/a.png"), 6, 6));
    EXPECT_EQ(run(command).err, "0 written, 2 skipped, 0 failed\n");
}

// No output ever replaces an input, whatever names lead to it: the output
// folder the input folder itself, a link to it, a hard link. Refused before
// any work, naming both, with nothing written (no record, no lock); --plan
// alike.
TEST_F(Batch, AnOutputThatIsAnInputIsRefused) {
    for (const char* name : {"pics/a.png", "pics/b.png"}) picture(name, 5, 5);
    fs::create_directory_symlink(path("pics"), path("link"));
    fs::create_directories(path("linked"));
    fs::create_hard_link(path("pics/b.png"), path("linked/b.png"));
    const std::string a = readFile(path("pics/a.png"));
    const struct {
        std::string arguments, output, input;
    } cases[] = {
        {"--out-dir " + path("pics") + " " + path("pics"), path("pics/a.png"), path("pics/a.png")},
        {"--out-dir " + path("pics/") + " " + path("pics/"), path("pics/a.png"), path("pics/a.png")},
        {"--out-dir " + path("link") + " " + path("pics"), path("link/a.png"), path("pics/a.png")},
        {"--out-dir " + path("linked") + " " + path("pics/b.png"), path("linked/b.png"), path("pics/b.png")},
        {"--force --out-dir " + path("pics") + " " + path("pics"), path("pics/a.png"), path("pics/a.png")},
    };
    for (const auto& c : cases)
        for (const std::string form : {"Darken 40 ", "--plan Darken 40 "}) {
            const Outcome r = run(form + c.arguments);
            EXPECT_EQ(r.status, 2) << form << c.arguments << "\n" << r.err;
            EXPECT_EQ(r.err.rfind("pixhost: " + c.output + " would replace the input " + c.input, 0), 0u) << r.err;
            EXPECT_NE(r.err.find("an output never replaces an input"), std::string::npos) << r.err;
            EXPECT_EQ(readFile(path("stdout.txt")), "");
        }
    EXPECT_EQ(readFile(path("pics/a.png")), a);
    EXPECT_EQ(filesUnder(path("pics")), (std::vector<std::string>{"a.png", "b.png"}));
    for (const char* folder : {"pics", "linked"})
        for (const char* name : {".pixhost.record", ".pixhost.lock"})
            EXPECT_FALSE(fs::exists(path(folder) + "/" + name)) << folder << "/" << name;
}

// --in-place replaces each picture whole by what the one-picture form
// writes, keeps its permissions, follows a link to the picture, leaves no
// temporary file and keeps no record.
TEST_F(Batch, InPlace) {
    picture("pics/a.png", 7, 5);
    picture("pics/sub/b.bmp", 4, 4);
    text("pics/notes.txt", "not a picture");
    fs::create_symlink(path("pics/a.png"), path("pics/link.png"));
    fs::permissions(path("pics/a.png"), fs::perms(0640));
    ASSERT_EQ(run("Sepia " + path("pics/a.png") + " " + path("a.png")).status, 0);
    ASSERT_EQ(run("Sepia " + path("pics/sub/b.bmp") + " " + path("b.bmp")).status, 0);
    const Outcome r = run("Sepia --in-place " + path("pics"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "1 passed over: 1 other\n2 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(readFile(path("pics/a.png")), readFile(path("a.png")));
    EXPECT_EQ(readFile(path("pics/sub/b.bmp")), readFile(path("b.bmp")));
    EXPECT_EQ(fs::status(path("pics/a.png")).permissions(), fs::perms(0640));
    EXPECT_TRUE(fs::is_symlink(path("pics/link.png")));
    EXPECT_EQ(filesUnder(path("pics")), (std::vector<std::string>{"a.png", "link.png", "notes.txt", "sub/b.bmp"}));
    EXPECT_FALSE(fs::exists(path("pics/.pixhost.record")));
    EXPECT_EQ(temporaryFiles(path("pics")), std::vector<std::string>{});
    for (const std::string& wrong : {"--in-place --out-dir " + path("o") + " Sepia " + path("pics"),
                                     std::string("--in-place Sepia"),
                                     "--in-place --format png Sepia " + path("pics"),
                                     "--in-place --force Sepia " + path("pics")})
        EXPECT_EQ(run(wrong).status, 2) << wrong;
}

// A second batch into a folder that another is writing into refuses, and
// says so; an output folder that cannot be written is one error, not one
// for each picture.
TEST_F(Batch, OneBatchAtATimeInAFolder) {
    for (int i = 0; i < 12; ++i) picture("in/p" + std::to_string(i) + ".png", 3, 3);
    fs::create_directories(path("out"));
    const int held = ::open(path("out/.pixhost.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Outcome r = run("Invert --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixhost: " + path("out") + ": another batch is writing into this folder (it holds " +
                         path("out/.pixhost.lock") + "); wait for it to end, or choose another --out-dir\n");
    ::close(held);
    EXPECT_EQ(run("Invert --out-dir " + path("out") + " " + path("in")).err, "12 written, 0 skipped, 0 failed\n");

    fs::create_directories(path("locked"));
    const std::string user = ordinaryUser();
    fs::permissions(path("locked"), fs::perms(0555));
    r = run("Invert --out-dir " + path("locked") + " " + path("in"), user);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixhost: " + path("locked") + ": cannot write into the output folder: Permission denied\n");
}

// What a folder holds that pixhost does not read is counted by kind, listed
// with --verbose; a batch that finds no picture at all fails, naming its
// inputs.
TEST_F(Batch, WhatIsPassedOverIsCounted) {
    const std::string psd("8BPS\0\x01\0\0\0\0", 10);
    for (const char* name : {"scans/a.psd", "scans/b.psd", "scans/sub/c.PSD"}) text(name, psd);
    text("scans/readme.txt", "hello");
    Outcome r = run("Invert --out-dir " + path("out") + " " + path("scans"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixhost: no picture found in " + path("scans") +
                         " (4 passed over: 3 PSD, 1 other); pixhost reads PNG, JPEG, TIFF, WebP, GIF, BMP" +
                         (pixhost::heifSupported() ? ", PNM, HEIF and AVIF" : " and PNM") +
                         " pictures\n"
                         "4 passed over: 3 PSD, 1 other\n0 written, 0 skipped, 1 failed\n");
    picture("scans/d.png", 2, 2);
    r = run("--verbose Invert --out-dir " + path("out") + " " + path("scans"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pixhost: passed over: " + path("scans/a.psd") + " (PSD)\npixhost: passed over: " +
                         path("scans/b.psd") + " (PSD)\npixhost: passed over: " + path("scans/readme.txt") +
                         " (other)\npixhost: passed over: " + path("scans/sub/c.PSD") +
                         " (PSD)\n4 passed over: 3 PSD, 1 other\n1 written, 0 skipped, 0 failed\n");
}

// Wrap-around only when asked for: a negative Darken is refused with the
// fix, and with --wrap is the library's own (249 becomes 33).
TEST_F(Batch, WrapAroundOnlyWhenAskedFor) {
    const std::vector<std::uint8_t> rgba{249, 10, 100, 255};
    fs::create_directories(path("in"));
    ASSERT_TRUE(stbi_write_png(path("in/bright.png").c_str(), 1, 1, 4, rgba.data(), 4));
    Outcome r = run("Darken -40 --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Darken -40 adds 40 and wraps bright pixels around to dark; use Brighten 40, or --wrap"),
              std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out")));
    r = run("--wrap Darken -40 --out-dir " + path("out") + " " + path("in"));
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0, c = 0;
    stbi_uc* got = stbi_load(path("out/bright.png").c_str(), &w, &h, &c, 4);
    ASSERT_TRUE(got);
    EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}), (std::vector<int>{33, 50, 140}));
    stbi_image_free(got);
}

// Pictures that cannot be done are named with their reason; the others are
// still written, and the status is 1.
TEST_F(Batch, FailuresAmongGoodPictures) {
    picture("good1.png", 6, 4);
    pixhost::fixtures::writePhotoJpeg(path("good2.jpg"), 16, 16, true, false);
    picture("whole.png", 30, 30);
    const std::string whole = readFile(path("whole.png"));
    text("bad.png", whole.substr(0, whole.size() / 2));
    text("photos/broken.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0", 11) + std::string(40, '\x01'));
    picture("photos/fine.png", 3, 3);
    text("notes.txt", "not a picture");

    const Outcome r = run("--jobs 4 Invert --out-dir " + path("out") + " " + path("good1.png") + " " + path("bad.png") +
                          " " + path("photos") + " " + path("good2.jpg") + " " + path("notes.txt") + " " +
                          path("missing.png"));
    EXPECT_EQ(r.status, 1) << r.err;
    for (const std::string& failure :
         {"pixhost: " + path("bad.png") + ": bad PNG", "pixhost: " + path("photos/broken.jpg") + ": bad JPEG",
          "pixhost: " + path("notes.txt") + ": not a picture in a format pixhost reads",
          "pixhost: " + path("missing.png") + ": no such file"})
        EXPECT_NE(r.err.find(failure), std::string::npos) << failure << "\n" << r.err;
    EXPECT_EQ(lastLine(r.err), "3 written, 0 skipped, 4 failed");
    EXPECT_EQ(filesUnder(path("out")), (std::vector<std::string>{"fine.png", "good1.png", "good2.jpg"}));
    EXPECT_TRUE(decodes(path("out/good1.png"), 6, 4));
    EXPECT_TRUE(decodes(path("out/good2.jpg"), 16, 16));
}

// A budget smaller than any picture still does them all, one at a time.
TEST_F(Batch, PicturesLargerThanTheBudgetRunAlone) {
    for (const char* name : {"in/a.png", "in/b.png", "in/c.png", "in/d.png"}) picture(name, 40, 40);
    const Outcome r = run("--jobs 8 --memory 1K Soften --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "4 written, 0 skipped, 0 failed\n");
}

TEST_F(Batch, UsageErrors) {
    picture("a.png", 2, 2);
    const std::string in = path("a.png"), out = " --out-dir " + path("out") + " ";
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--jobs 0 Invert" + out + in, "--jobs needs a whole number from 1 to 1024, not '0'"},
        {"--memory 12X Invert" + out + in, "--memory needs a size in bytes such as 800M or 4G"},
        {"--memory 0 Invert" + out + in, "--memory needs a size"},
        {"--memory -1G Invert" + out + in, "--memory needs a size"},
        {"--force Invert " + in + " " + path("b.png"), "--force works only with --out-dir"},
        {"--jobs 2 Invert " + in + " " + path("b.png"), "--jobs works only with --out-dir"},
        {"--plan Invert " + in + " " + path("b.png"), "--plan works only with --out-dir"},
        {"Invert" + out, "Invert: --out-dir needs at least one IN"},
        {"Brighten" + out, "Brighten needs AMOUNT"},
        {"Brighten" + out + in, "AMOUNT must be a 32-bit integer, not '" + in + "'"},
        {"Invert" + out + "-", "standard input (\"-\") cannot be an IN of --out-dir"},
        {"gallery" + out + in, "gallery takes OUTDIR, not --out-dir"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(path("out")));
    // The output folder cannot be made.
    text("file", "in the way");
    const Outcome r = run("Invert --out-dir " + path("file/out") + " " + in);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("file/out: cannot make the output folder: "), std::string::npos) << r.err;
}

// --plan prints what the batch would do, as NUL-ended fields, and does none
// of it; the batch then does just that.
TEST_F(Batch, PlanIsWhatTheBatchDoes) {
    picture("a.png", 4, 4);
    picture("photos/x.bmp", 3, 3);
    picture("photos/sub/line\nbreak .png", 2, 2);  // a name that only NULs keep whole
    text("photos/notes.bmp", "BM: not a picture, though it starts like one");
    text("photos/.pixhost-Ab12Cd", "another run's temporary file");
    text("loose.txt", "named as IN, so tried");
    ASSERT_EQ(run("Invert --out-dir " + path("out") + " " + path("photos/x.bmp")).status, 0);  // up to date
    const auto fields = [&](const std::string& arguments) {
        const Outcome r = run(arguments);
        std::vector<std::string> got;
        const std::string printed = readFile(path("stdout.txt"));
        EXPECT_TRUE(printed.empty() || printed.back() == '\0') << arguments;
        for (std::size_t at = 0, end; (end = printed.find('\0', at)) != std::string::npos; at = end + 1)
            got.push_back(printed.substr(at, end - at));
        return std::pair(r, got);
    };
    const std::string ins = " '" + path("a.png") + "' '" + path("photos") + "' '" + path("loose.txt") + "' '" +
                            path("missing.png") + "'";

    auto [r, got] = fields("--plan Invert --out-dir " + path("out") + ins);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got, (std::vector<std::string>{
                       "todo", path("a.png"), path("out/a.png"), "png",
                       "todo", path("photos/sub/line\nbreak .png"), path("out/sub/line\nbreak .png"), "png",
                       "todo", path("loose.txt"), path("out/loose.txt"), "",
                       "skip", path("photos/x.bmp"), path("out/x.bmp"),
                       "pass", path("photos/notes.bmp"), "other",
                       "fail", path("missing.png"), path("missing.png") + ": no such file"}));
    EXPECT_EQ(filesUnder(path("out")), std::vector<std::string>{"x.bmp"});

    std::tie(r, got) = fields("--plan --force --format jpeg Invert --out-dir " + path("new") + " " + path("photos"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, (std::vector<std::string>{"todo", path("photos/sub/line\nbreak .png"),
                                             path("new/sub/line\nbreak .jpg"), "jpeg",
                                             "todo", path("photos/x.bmp"), path("new/x.jpg"), "jpeg",
                                             "pass", path("photos/notes.bmp"), "other"}));
    // An output made otherwise: redo, with the reason.
    std::tie(r, got) = fields("--plan Sepia --out-dir " + path("out") + " " + path("photos/x.bmp"));
    EXPECT_EQ(got, (std::vector<std::string>{"redo", path("photos/x.bmp"), path("out/x.bmp"), "bmp", "made by Invert"}));
    EXPECT_FALSE(fs::exists(path("new")));

    r = run("Invert --out-dir " + path("out") + ins);
    EXPECT_EQ(lastLine(r.err), "2 written, 1 skipped, 2 failed");
    EXPECT_EQ(filesUnder(path("out")), (std::vector<std::string>{"a.png", "sub/line\nbreak .png", "x.bmp"}));
}

// SIGINT or SIGTERM in the middle of a batch: the pictures in flight are
// abandoned without a trace, those written are whole, the process ends by
// the signal; the same command again does only the rest.
TEST_F(Batch, StopsCleanlyOnASignal) {
    constexpr int kPictures = 80;
    picture("one.png", 400, 400);
    fs::create_directories(path("in"));
    for (int i = 0; i < kPictures; ++i) fs::copy_file(path("one.png"), path("in/p" + std::to_string(100 + i) + ".png"));
    ASSERT_EQ(run("Soften " + path("one.png") + " " + path("expected.png")).status, 0);
    const std::string expected = readFile(path("expected.png"));

    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string out = path("out" + std::to_string(signal));
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = ::open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            execl(PIXHOST_PATH, PIXHOST_PATH, "--library", PIXWASH_LIBRARY_PATH, "--jobs", "2", "Soften", "--out-dir",
                  out.c_str(), path("in").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once a few are written and another is being written, the signal.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the batch never got going";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!fs::exists(out)) continue;
            const std::size_t found = filesUnder(out).size();
            if (found >= 4 + temporaryFiles(out).size() && !temporaryFiles(out).empty()) break;
        }
        kill(pid, signal);
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        const std::string err = readFile(path("stderr.txt"));
        ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == signal) << "status " << raw << "\n" << err;
        EXPECT_NE(err.find("pixhost: interrupted; "), std::string::npos) << err;

        EXPECT_EQ(temporaryFiles(out), std::vector<std::string>{});
        const std::vector<std::string> done = filesUnder(out);
        // Those in flight and those never started are not done.
        EXPECT_NE(err.find("pixhost: interrupted; " + std::to_string(kPictures - int(done.size())) + " of " +
                           std::to_string(kPictures) + " pictures not done\n"),
                  std::string::npos)
            << err;
        EXPECT_GE(done.size(), 4u);
        EXPECT_LT(done.size(), std::size_t(kPictures));
        for (const std::string& name : done) EXPECT_EQ(readFile(out + "/" + name), expected) << name;

        const Outcome again = run("--jobs 2 Soften --out-dir " + out + " " + path("in"));
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.err, std::to_string(kPictures - int(done.size())) + " written, " + std::to_string(done.size()) +
                                 " skipped, 0 failed\n");
        EXPECT_EQ(filesUnder(out).size(), std::size_t(kPictures));
    }
}

// A batch killed outright (SIGKILL: no handler runs) leaves a record that
// holds every output it put in place: the same command again skips exactly
// those, clashes with none, and does the rest.
TEST_F(Batch, KilledBatchLeavesARecordTrustedAfter) {
    constexpr int kPictures = 60;
    picture("one.png", 300, 300);
    fs::create_directories(path("in"));
    for (int i = 0; i < kPictures; ++i) fs::copy_file(path("one.png"), path("in/p" + std::to_string(100 + i) + ".png"));
    ASSERT_EQ(run("Soften " + path("one.png") + " " + path("expected.png")).status, 0);
    const std::string expected = readFile(path("expected.png")), out = path("out");
    const auto outputs = [&] {
        std::vector<std::string> done;
        for (const std::string& name : filesUnder(out))
            if (name[0] == 'p') done.push_back(name);
        return done;
    };
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        execl(PIXHOST_PATH, PIXHOST_PATH, "--library", PIXWASH_LIBRARY_PATH, "--jobs", "3", "Soften", "--out-dir",
              out.c_str(), path("in").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the batch never got going";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fs::exists(out) && outputs().size() >= 5 && !temporaryFiles(out).empty()) break;
    }
    kill(pid, SIGKILL);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << raw;
    const std::vector<std::string> done = outputs();
    ASSERT_LT(done.size(), std::size_t(kPictures));
    for (const std::string& name : done) EXPECT_EQ(readFile(out + "/" + name), expected) << name;

    const Outcome again = run("--jobs 3 Soften --out-dir " + out + " " + path("in"));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, std::to_string(kPictures - int(done.size())) + " written, " + std::to_string(done.size()) +
                             " skipped, 0 failed\n");
    EXPECT_EQ(outputs().size(), std::size_t(kPictures));
    EXPECT_EQ(run("--jobs 3 Soften --out-dir " + out + " " + path("in")).err,
              "0 written, " + std::to_string(kPictures) + " skipped, 0 failed\n");
}

namespace {

// A folder path deeper than the system takes whole (PATH_MAX), made and
// read through each folder in turn.
class DeepFolder {
public:
    DeepFolder(const std::string& top, int levels, const std::string& part) {
        fd_ = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        path_ = top;
        for (int i = 0; i < levels && fd_ >= 0; ++i) {
            ::mkdirat(fd_, part.c_str(), 0777);
            const int next = ::openat(fd_, part.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd_);
            fd_ = next;
            path_ += "/" + part;
        }
    }
    ~DeepFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool made() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const {
        const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fd);
    }
    std::string read(const std::string& name) const {
        std::string out;
        const int fd = ::openat(fd_, name.c_str(), O_RDONLY);
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
        if (fd >= 0) ::close(fd);
        return out;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY);
        DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
        while (d && true) {
            const dirent* e = ::readdir(d);
            if (!e) break;
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                out.push_back(e->d_name);
        }
        if (d) ::closedir(d);
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    int fd_ = -1;
    std::string path_;
};

std::vector<std::string> planFields(const std::string& printed) {
    std::vector<std::string> got;
    for (std::size_t at = 0, end; (end = printed.find('\0', at)) != std::string::npos; at = end + 1)
        got.push_back(printed.substr(at, end - at));
    return got;
}

}  // namespace

// A picture 200 folders of 20 letters deep (a path past PATH_MAX) is found,
// planned, written under the same path in the output folder, and up to
// date on the next run; so is an output folder that deep.
TEST_F(Batch, PathsLongerThanTheSystemTakesWhole) {
    picture("a.png", 6, 5);
    ASSERT_EQ(run("Invert " + path("a.png") + " " + path("expected.png")).status, 0);
    fs::create_directories(path("in"));
    // What std::filesystem cannot remove.
    struct Removed {
        std::string folder;
        ~Removed() { std::system(("rm -rf '" + folder + "'").c_str()); }
    } in{path("in")}, out{path("out")};
    const std::string part(20, 'f');
    {
        const DeepFolder deep(path("in"), 200, part);
        ASSERT_TRUE(deep.made());
        ASSERT_GT(deep.path().size(), std::size_t(PATH_MAX));
        deep.write("a.png", readFile(path("a.png")));
        deep.write("notes.txt", "not a picture");
    }
    std::string relative;
    for (int i = 0; i < 200; ++i) relative += part + "/";

    Outcome r = run("--plan Invert --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(planFields(readFile(path("stdout.txt"))),
              (std::vector<std::string>{"todo", path("in/") + relative + "a.png", path("out/") + relative + "a.png",
                                        "png", "pass", path("in/") + relative + "notes.txt", "other"}));
    r = run("Invert --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "1 passed over: 1 other\n1 written, 0 skipped, 0 failed\n");
    {
        const DeepFolder out(path("out"), 200, part);
        EXPECT_EQ(out.names(), std::vector<std::string>{"a.png"});
        EXPECT_EQ(out.read("a.png"), readFile(path("expected.png")));
    }
    r = run("Invert --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.err, "1 passed over: 1 other\n0 written, 1 skipped, 0 failed\n");
    r = run("--force Invert --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.err, "1 passed over: 1 other\n1 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(DeepFolder(path("out"), 200, part).names(), std::vector<std::string>{"a.png"});
    // An output folder past PATH_MAX holds its record and lock too.
    const std::string deepOut = path("in/") + relative + "out";
    EXPECT_EQ(run("Invert --out-dir " + deepOut + " " + path("a.png")).err, "1 written, 0 skipped, 0 failed\n");
    EXPECT_EQ(run("Invert --out-dir " + deepOut + " " + path("a.png")).err, "0 written, 1 skipped, 0 failed\n");
}

// A folder that can be listed but not entered: each of its entries is a
// failure with its reason, never passed over in silence.
TEST_F(Batch, EntriesThatCannotBeJudgedFail) {
    const std::string user = ordinaryUser();
    if (::geteuid() == 0 && std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0)
        GTEST_SKIP() << "no way to run as a user without privileges here";
    picture("in/good.png", 4, 4);
    picture("in/locked/x.png", 4, 4);
    fs::permissions(path("in"), fs::perms::all);
    fs::permissions(path("in/locked"), fs::perms(0644));

    Outcome r = run("--plan Invert --out-dir " + path("out") + " " + path("in"), user);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> got = planFields(readFile(path("stdout.txt")));
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[4], "fail");
    EXPECT_EQ(got[5], path("in/locked/x.png"));
    EXPECT_EQ(got[6], path("in/locked/x.png") + ": cannot open: Permission denied");

    r = run("Invert --out-dir " + path("out") + " " + path("in"), user);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("pixhost: " + path("in/locked/x.png") + ": cannot open: Permission denied\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(lastLine(r.err), "1 written, 0 skipped, 1 failed");
}

// Control characters in a name are quoted in messages, so that a name
// cannot send a terminal its escape sequences.
TEST_F(Batch, ControlCharactersInNamesAreQuoted) {
    text("in/bad\x1b[31m\n.png", "\x89PNG\r\n\x1a\n broken");
    const Outcome r = run("Invert --out-dir " + path("out") + " " + path("in"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("pixhost: " + path("in/bad\\e[31m\\n.png") + ": bad PNG"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
}

// Temporary files of runs killed before they could clean up (named by this
// machine and a process that is gone) are removed by the next batch into
// their folder; those of live processes, of other machines and others'
// files stay.
TEST_F(Batch, StaleTemporaryFilesAreRemoved) {
    picture("in/a.png", 4, 4);
    picture("in/sub/b.png", 4, 4);
    ASSERT_EQ(run("Invert --out-dir " + path("out") + " " + path("in")).status, 0);
    // A process that is gone: a child that has ended and been waited for.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // This machine's tag, as a temporary file of a live process shows it.
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t live = fork();
    if (live == 0) {
        dup2(feed[0], 0);
        ::close(feed[1]);
        execl(PIXHOST_PATH, PIXHOST_PATH, "--library", PIXWASH_LIBRARY_PATH, "Invert", "-", path("out/held.png").c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string machine;
    for (int i = 0; i < 2000 && machine.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const std::string& t : temporaryFiles(path("out")))
            machine = fs::path(t).filename().string().substr(9, 8);
    }
    ASSERT_EQ(machine.size(), 8u) << "no temporary file of a running pixhost";
    const std::string stale = ".pixhost-" + machine + "-" + std::to_string(gone) + "-Ab12Cd";
    const std::string held = ".pixhost-" + machine + "-" + std::to_string(live) + "-Ab12Cd";
    const std::string elsewhere = ".pixhost-00000000-" + std::to_string(gone) + "-Ab12Cd";
    for (const std::string& name : {stale, held, elsewhere, std::string(".pixhost-Ab12Cd")}) {
        text("out/" + name, "left");
        text("out/sub/" + name, "left");
    }
    fs::last_write_time(path("in/a.png"), fs::last_write_time(path("out/a.png")) + std::chrono::seconds(2));
    const Outcome r = run("Invert --out-dir " + path("out") + " " + path("in"));
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    ::close(feed[0]);
    ::close(feed[1]);
    EXPECT_EQ(r.err, "1 redone: their input changed\n1 written, 1 skipped, 0 failed\n");
    for (const std::string folder : {"out/", "out/sub/"}) {
        EXPECT_FALSE(fs::exists(path(folder + stale))) << folder;
        for (const std::string& name : {held, elsewhere, std::string(".pixhost-Ab12Cd")})
            EXPECT_TRUE(fs::exists(path(folder + name))) << folder << name;
    }
}

// Where the file system keeps no modes (chmod and fchmod fail, as on FAT),
// an existing output is still replaced, whole and at once; another failure
// to keep its mode refuses it.
TEST_F(Batch, FileSystemsWithoutModes) {
    const char* shim = NO_MODES_SHIM;
    picture("in/a.png", 5, 5);
    ASSERT_EQ(run("Sepia " + path("in/a.png") + " " + path("expected.png")).status, 0);
    const struct {
        const char* error;
        bool replaced;
    } cases[] = {{"ENOSYS", true}, {"EPERM", true}, {"EOPNOTSUPP", true}, {"EIO", false}};
    for (const auto& c : cases) {
        text("out/a.png", "old");
        fs::permissions(path("out/a.png"), fs::perms(0600));
        const std::string prefix = std::string("env LD_PRELOAD=") + shim + " PIXHOST_CHMOD_FAILS=" + c.error +
                                   " ASAN_OPTIONS=" + (std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                   ":verify_asan_link_order=0 ";
        const Outcome r = run("--force Sepia --out-dir " + path("out") + " " + path("in"), prefix);
        EXPECT_EQ(temporaryFiles(path("out")), std::vector<std::string>{}) << c.error;
        if (c.replaced) {
            EXPECT_EQ(r.status, 0) << c.error << r.err;
            EXPECT_EQ(r.err, "1 written, 0 skipped, 0 failed\n") << c.error;
            EXPECT_EQ(readFile(path("out/a.png")), readFile(path("expected.png"))) << c.error;
        } else {
            EXPECT_EQ(r.status, 1) << c.error;
            EXPECT_NE(r.err.find("out/a.png: cannot keep its permissions: Input/output error"), std::string::npos)
                << r.err;
            EXPECT_EQ(readFile(path("out/a.png")), "old");
        }
    }
}
