// The progress bar of a transfer: bytes done, rate and time left, redrawn on
// one line of a terminal. When stdout is not a terminal it shows nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    Progress(std::string label, uint64_t total);
    ~Progress();
    void update(uint64_t done);
    // Draws the final state and ends the line.
    void finish();

private:
    void draw(uint64_t done);

    std::string label_;
    uint64_t total_;
    bool shown_;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};
