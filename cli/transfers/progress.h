// One progress bar for a whole transfer of one or many files: files done,
// bytes, rate and time left, redrawn on one line of a terminal. Lines said
// while it shows (a file copied, a file that failed) go above it. When stdout
// is not a terminal it draws nothing and lines are printed as they come.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Told how far each bar drawn on this thread has come, as it moves: the bytes
// done (failed files' bytes counted as done) and the bytes in all. The web
// page's progress bars follow the same transfers and backups this way.
using ProgressObserver = std::function<void(uint64_t done, uint64_t total)>;
// Sets this thread's observer (an empty one: none).
void Progress_Observe(ProgressObserver observer);

class TransferProgress {
public:
    // `files` 0: the bar counts bytes alone. `label`: shown in front of it.
    TransferProgress(uint64_t files, uint64_t bytes, std::string label = "");
    ~TransferProgress();
    // Bytes of the file in flight.
    void add(uint64_t bytes);
    // A file is over (copied or failed); `bytesLeft` of it never came.
    void fileDone(uint64_t bytesLeft = 0);
    // A line on stdout (or, with `error`, on stderr), above the bar.
    void say(const std::string& line, bool error = false);
    // Draws the final state and ends the line.
    void finish();
    // Never drawn (--quiet, --json).
    void hide() { shown_ = false; }

private:
    void draw();
    void clearLine();
    void tellObserver() const;

    std::string label_;
    uint64_t files_;
    uint64_t bytes_;
    uint64_t filesDone_ = 0;
    uint64_t bytesDone_ = 0;
    uint64_t bytesSkipped_ = 0;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};

// The bar of one run of bytes under a label, told how far it has come.
class Progress {
public:
    Progress(std::string label, uint64_t total) : bar_(0, total, std::move(label)) {}
    void update(uint64_t done) {
        if (done > done_) bar_.add(done - done_);
        done_ = std::max(done, done_);
    }
    void finish() { bar_.finish(); }
    void hide() { bar_.hide(); }

private:
    TransferProgress bar_;
    uint64_t done_ = 0;
};
