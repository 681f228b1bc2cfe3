/*
 * Draws the transfer bar and reports progress to this thread's observer. Each add or fileDone
 * updates the counters and tells the observer. When the bar is shown, add redraws at most every
 * 100 ms, and say clears the line, prints above it and redraws. Finish draws the last state and
 * ends the line, so the destructor adds no second newline.
 */
#include "transfers/progress.h"


#include <cstdio>

#include <fmt/core.h>

#include "backup/terminal.h"
#include "numbers.h"

namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr int BAR_WIDTH = 24;

std::string Clock(double seconds) {
    // Rounds to whole seconds: 125.4 gives 125, shown as "2:05".
    const auto whole = static_cast<long>(seconds + 0.5);
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

// One observer per thread, so bars on different threads report to their own observers.
thread_local ProgressObserver observer;

}  // namespace

void Progress_Observe(ProgressObserver next) { observer = std::move(next); }

void TransferProgress::tellObserver() const {
    // Capped at the total, since failed files' skipped bytes could push the sum past it.
    if (observer) observer(std::min(bytes_, bytesDone_ + bytesSkipped_), bytes_);
}

TransferProgress::TransferProgress(uint64_t files, uint64_t bytes, std::string label)
    : label_(std::move(label)), files_(files), bytes_(bytes), shown_(Terminal_StdoutIsTerminal()), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

TransferProgress::~TransferProgress() {
    // Leaves the line to what follows (an error message) when the transfer
    // stopped part of the way.
    if (drawn_) {
        fmt::print("\n");
        std::fflush(stdout);
    }
}

void TransferProgress::add(uint64_t bytes) {
    bytesDone_ += bytes;
    // The observer is told on every add, even when the bar is hidden or the redraw is skipped.
    tellObserver();
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDraw_ < REDRAW_EVERY) return;
    lastDraw_ = now;
    draw();
}

void TransferProgress::fileDone(uint64_t bytesLeft) {
    ++filesDone_;
    bytesSkipped_ += bytesLeft;
    tellObserver();
}

void TransferProgress::say(const std::string& line, bool error) {
    clearLine();
    // Stdout is flushed before anything goes to stderr, so the cleared line and the message appear
    // in order.
    std::fflush(stdout);
    fmt::print(error ? stderr : stdout, "{}\n", line);
    std::fflush(error ? stderr : stdout);
    if (shown_) draw();
}

void TransferProgress::finish() {
    if (!shown_) return;
    draw();
    fmt::print("\n");
    std::fflush(stdout);
    // Cleared so the destructor does not end the line a second time.
    drawn_ = false;
}

void TransferProgress::clearLine() {
    if (!drawn_) return;
    // A carriage return to the line's start, then erase to its end.
    fmt::print("\r\033[K");
    drawn_ = false;
}

void TransferProgress::draw() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? static_cast<double>(bytesDone_) / elapsed : 0;
    // Bytes of failed files count as done for the bar and the time left.
    const uint64_t accounted = std::min(bytes_, bytesDone_ + bytesSkipped_);
    const double fraction = bytes_ ? static_cast<double>(accounted) / static_cast<double>(bytes_)
                                   : (files_ ? static_cast<double>(filesDone_) / static_cast<double>(files_) : 1.0);
    // Half the bytes accounted gives 12 of 24 marks.
    const int filled = static_cast<int>(fraction * BAR_WIDTH);
    // Time left is the unaccounted bytes over the mean rate since the start; before any byte has
    // come, it is "-:--".
    const std::string left = rate > 0 ? Clock(static_cast<double>(bytes_ - accounted) / rate) : "-:--";
    const std::string label = label_.empty() ? "" : label_ + " ";
    const std::string files = files_ ? fmt::format("{}/{} files ", filesDone_, files_) : "";
    fmt::print("\r{}{}[{}{}] {}/{} {}/s {} left\033[K", label, files, std::string(filled, '#'),
               std::string(BAR_WIDTH - filled, '.'), HumanSize(bytesDone_), HumanSize(bytes_),
               HumanSize(static_cast<uint64_t>(rate)), left);
    std::fflush(stdout);
    drawn_ = true;
}
