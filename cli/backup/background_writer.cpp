#include "backup/background_writer.h"

#include "backup/local_files.h"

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
    {
        std::lock_guard lock(mutex_);
        throwFailure();
        jobs_.push_back({std::move(target), std::move(bytes)});
    }
    changed_.notify_all();
}

void BackgroundWriter::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (jobs_.empty() && !busy_) || failure_; });
    throwFailure();
}

void BackgroundWriter::throwFailure() {
    if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (jobs_.empty()) return;  // stopping, with nothing left to write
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
