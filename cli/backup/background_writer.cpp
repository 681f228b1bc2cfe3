#include "backup/background_writer.h"

#include "backup/local_files.h"

namespace {

// How often the thread looks for queued files. A backup queues one for each
// record read (about one a millisecond); waking the thread for each would
// cost more than the writes.
constexpr auto WRITE_EVERY = std::chrono::milliseconds(20);

}  // namespace

BackgroundWriter::BackgroundWriter(std::string operation)
    : operation_(std::move(operation)), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundWriter::write(std::filesystem::path target, std::vector<uint8_t> bytes) {
    // Not woken for each file: it looks every WRITE_EVERY, and when drained.
    std::lock_guard lock(mutex_);
    throwFailure();
    jobs_.push_back({std::move(target), std::move(bytes)});
}

void BackgroundWriter::drain() {
    std::unique_lock lock(mutex_);
    draining_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return (jobs_.empty() && !busy_) || failure_; });
    draining_ = false;
    throwFailure();
}

void BackgroundWriter::throwFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) return;
            changed_.wait_for(lock, WRITE_EVERY, [this] { return stopping_ || (draining_ && !jobs_.empty()); });
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            if (!failure_) Local_WriteWhole(job.target, job.bytes.data(), job.bytes.size(), operation_);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        if (failure && !failure_) failure_ = failure;
        changed_.notify_all();
    }
}
