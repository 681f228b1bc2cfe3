/*
 * Draws a transfer's bar only when stdout is a terminal. update redraws at most every 100 ms,
 * finish draws the full total once and ends the line, and the destructor ends a line left
 * unfinished.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/core.h>

#include "numbers.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 24;

std::string Clock(double seconds) {
    // Rounds to the nearest second: 59.6 gives "1:00" and 125 gives "2:05".
    const auto whole = static_cast<long>(seconds + 0.5);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), shown_(isatty(STDOUT_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

Progress::~Progress() {
    // Leaves the line to what follows (an error message) when the transfer
    // stopped part of the way.
    if (shown_ && !finished_) {
        fmt::print("\n");
        std::fflush(stdout);
    }
}

void Progress::update(uint64_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // lastDraw_ starts at start_, so nothing is drawn in the first 100 ms.
    if (now - lastDraw_ < REDRAW_EVERY) return;
    lastDraw_ = now;
    draw(done);
}

void Progress::finish() {
    if (!shown_ || finished_) return;
    draw(total_);
    fmt::print("\n");
    std::fflush(stdout);
    finished_ = true;
}

void Progress::draw(uint64_t done) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
    // A total of 0 shows a full bar; half done fills 12 of the 24 places.
    const double fraction = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    // With no rate yet, because no time has passed or no bytes are done, the time left shows as
    // "-:--".
    const std::string left = rate > 0 ? Clock(static_cast<double>(total_ - done) / rate) : "-:--";
    fmt::print("\r{} [{}{}] {}/{} {}/s {} left ", label_, std::string(filled, '#'),
               std::string(BAR_WIDTH - filled, '.'), HumanSize(done), HumanSize(total_),
               HumanSize(static_cast<uint64_t>(rate)), left);
    std::fflush(stdout);
}
