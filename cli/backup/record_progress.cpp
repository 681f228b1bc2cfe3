/*
 * Draws a one-line progress bar on a terminal only, redrawn in place after a carriage return at
 * most every 100 ms. Update always stores the latest counts, so finish and each draw show current
 * numbers.
 */
#include "backup/record_progress.h"

#include <cstdio>

#include <fmt/core.h>

#include "backup/terminal.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 24;

}  // namespace

std::string RecordProgress_Clock(double seconds) {
    // Negative or NaN seconds mean no estimate yet; the negated >= test also catches NaN.
    if (!(seconds >= 0)) return "-:--";
    // Rounds to the nearest second: 64.6 becomes 65, shown as "1:05".
    const auto whole = static_cast<long>(seconds + 0.5);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

RecordProgress::RecordProgress(std::string label, uint64_t units)
    : label_(std::move(label)), units_(units), shown_(Terminal_StdoutIsTerminal()),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

RecordProgress::~RecordProgress() {
    // Leaves the line to what follows (an error message) when the job stopped.
    if (drawn_) {
        fmt::print("\n");
        std::fflush(stdout);
    }
}

void RecordProgress::update(uint64_t unitsDone, uint16_t seem, uint64_t read, uint64_t saved, uint64_t found) {
    unitsDone_ = unitsDone;
    seem_ = seem;
    read_ = read;
    saved_ = saved;
    found_ = found;
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < REDRAW_EVERY) return;
    lastDraw_ = now;
    draw();
}

void RecordProgress::finish() {
    if (!shown_) return;
    unitsDone_ = units_;
    draw();
    fmt::print("\n");
    std::fflush(stdout);
    // Cleared so that the destructor adds no second newline.
    drawn_ = false;
}

void RecordProgress::draw() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A job of zero units counts as done, which also avoids dividing by zero.
    const double fraction = units_ ? static_cast<double>(unitsDone_) / static_cast<double>(units_) : 1.0;
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    const double rate = elapsed > 0 ? static_cast<double>(read_) / elapsed : 0;
    // Scales the elapsed time by the part still to go: 10 s at a quarter done gives 10 × 0.75 /
    // 0.25 = 30 s. With nothing done yet the result is -1, shown as "-:--".
    const double left = fraction > 0 ? elapsed * (1 - fraction) / fraction : -1;
    fmt::print("\r{} {:04x} [{}{}] {} saved of {} found, {:.0f} records/s, {} left ", label_, seem_,
               std::string(filled, '#'), std::string(BAR_WIDTH - filled, '.'), saved_, found_, rate,
               RecordProgress_Clock(left));
    std::fflush(stdout);
    drawn_ = true;
}
