// The batch form through the program: names, formats, skipping and forcing,
// failures among good pictures, and stopping on a signal.
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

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
    EXPECT_EQ(r.err, "4 written, 0 skipped, 0 failed\n");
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

// A re-run does only what is left: outputs newer than their inputs are
// skipped, an input changed since is done again, --force redoes them all.
TEST_F(Batch, RerunSkipsWhatIsDone) {
    for (const char* name : {"in/a.png", "in/b.png", "in/c.png"}) picture(name, 8, 8);
    const std::string command = "Sepia --out-dir " + path("out") + " " + path("in");
    ASSERT_EQ(run(command).err, "3 written, 0 skipped, 0 failed\n");
    const auto written = fs::last_write_time(path("out/a.png"));
    Outcome r = run(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "0 written, 3 skipped, 0 failed\n");
    EXPECT_EQ(fs::last_write_time(path("out/a.png")), written);

    fs::last_write_time(path("in/b.png"), fs::last_write_time(path("out/b.png")) + std::chrono::seconds(2));
    EXPECT_EQ(run(command).err, "1 written, 2 skipped, 0 failed\n");
    EXPECT_EQ(run("--force " + command).err, "3 written, 0 skipped, 0 failed\n");
    EXPECT_NE(fs::last_write_time(path("out/a.png")), written);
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
    picture("out/x.bmp", 3, 3);
    fs::last_write_time(path("out/x.bmp"), fs::last_write_time(path("photos/x.bmp")) + std::chrono::seconds(5));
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
                       "fail", path("missing.png"), path("missing.png") + ": no such file"}));
    EXPECT_EQ(filesUnder(path("out")), std::vector<std::string>{"x.bmp"});

    std::tie(r, got) = fields("--plan --force --format jpeg Invert --out-dir " + path("new") + " " + path("photos"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(got, (std::vector<std::string>{"todo", path("photos/sub/line\nbreak .png"),
                                             path("new/sub/line\nbreak .jpg"), "jpeg",
                                             "todo", path("photos/x.bmp"), path("new/x.jpg"), "jpeg"}));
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
