// The batch's live bar on a terminal: pictures done of the total, pictures a
// second and the time left, on one line that other lines pass above.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace pixhost {

class ProgressBar {
public:
    // Live only when `live` (standard error is a terminal); otherwise it
    // prints only the lines given to it.
    ProgressBar(std::size_t total, bool live);
    // Redraws the bar with `done` pictures done.
    void show(std::size_t done);
    // Prints a line of its own (with its newline) above the bar.
    void line(const std::string& text);
    // Takes the bar off the screen.
    void clear();

    // The bar's text for `done` of `total` after `seconds`.
    static std::string text(std::size_t done, std::size_t total, double seconds);

private:
    std::size_t total_, done_ = 0;
    bool live_, shown_ = false;
    std::chrono::steady_clock::time_point start_, drawn_;
};

}  // namespace pixhost
