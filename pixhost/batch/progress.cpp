/*
 * Draws a one-line progress bar on standard error by returning to the line's start and writing
 * over it. Other lines go through the same object, which wipes the bar, prints them and draws it
 * again. No lock guards the state, so calls must not overlap.
 */
#include "progress.h"

#include <cstdio>

#include "files.h"

// Strings here are built by appending: GCC 12 warns wrongly about a
// literal + a string.
namespace pixhost {
namespace {

constexpr std::size_t kWidth = 78;  // the line, blanks included

// Rounds to the nearest second first, so 59.6 gives 1:00 and 3725.4 gives 1:02:05.
std::string clock(double seconds) {
    const long long s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool live)
    : total_(total), live_(live), start_(std::chrono::steady_clock::now()) {}

// An empty total counts as a full bar. For 20 of 80 after 10 seconds, 6 of the 24 cells are
// filled, the rate is 2.0 and 0:30 is left.
std::string ProgressBar::text(std::size_t done, std::size_t total, double seconds) {
    const int width = 24;
    const int filled = total ? int(width * done / total) : width;
    std::string bar(1, '[');
    bar.append(std::size_t(filled), '#').append(std::size_t(width - filled), '.').append("] ");
    bar.append(std::to_string(done)).append(1, '/').append(std::to_string(total));
    char rest[96];
    if (done > 0 && seconds > 0) {
        const double rate = double(done) / seconds;
        std::snprintf(rest, sizeof rest, "  %.1f pictures/s  %s left", rate, clock(double(total - done) / rate).c_str());
    } else {
        std::snprintf(rest, sizeof rest, "  -- pictures/s  --:-- left");
    }
    return bar.append(rest);
}

void ProgressBar::show(std::size_t done) {
    // Kept even when nothing is drawn, so that line() redraws with the newest count.
    done_ = done;
    if (!live_) return;
    // At most ten times a second: many small pictures end far more often.
    const auto now = std::chrono::steady_clock::now();
    // A bar just cleared skips this limit and comes back at once.
    if (shown_ && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string out(1, '\r');
    out.append(text(done, total_, seconds));
    // The extra one is the carriage return; the blanks cover the tail of a longer earlier text.
    if (out.size() < kWidth + 1) out.resize(kWidth + 1, ' ');
    printText(stderr, out);
    shown_ = true;
}

void ProgressBar::line(const std::string& text) {
    clear();
    printText(stderr, text);
    show(done_);
}

void ProgressBar::clear() {
    if (!shown_) return;
    std::string out(1, '\r');
    printText(stderr, out.append(kWidth, ' ').append(1, '\r'));
    shown_ = false;
}

}  // namespace pixhost
