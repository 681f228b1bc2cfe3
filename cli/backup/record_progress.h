// The progress line of a seem backup, on a terminal only: how far through the
// work it is, the records saved and found, the read rate and the time left.
//   seem backup 0108 [######..................] 3 saved of 4 found, 850 records/s, 0:41 left
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class RecordProgress {
public:
    // `units`: the steps of the whole job (seems to scan and records named alone).
    RecordProgress(std::string label, uint64_t units);
    ~RecordProgress();
    // `seem` is the seem in hand; `read` counts the records read in this run
    // (for the rate), `saved` and `found` all records, resumed ones included.
    // Cheap when nothing is drawn: a backup calls it for every record.
    void update(uint64_t unitsDone, uint16_t seem, uint64_t read, uint64_t saved, uint64_t found);
    void finish();

private:
    void draw();

    std::string label_;
    uint64_t units_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    uint64_t unitsDone_ = 0, read_ = 0, saved_ = 0, found_ = 0;
    uint16_t seem_ = 0;
};

// "1:05", "-:--" while nothing is known.
std::string RecordProgress_Clock(double seconds);
