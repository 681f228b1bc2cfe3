// Writes whole local files on a thread of its own, so that a backup's file
// writes overlap its waits for the phone instead of adding to them. Each file
// is written under its temporary name and renamed (local_files.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BackgroundWriter {
public:
    // `operation` names the command in the errors of failed writes.
    explicit BackgroundWriter(std::string operation);
    // Writes what is queued still, then ends the thread.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues the file; throws the error of an earlier write that failed.
    void write(std::filesystem::path target, std::vector<uint8_t> bytes);
    // Returns when every queued file is written; throws the first failure.
    void drain();

private:
    struct Job {
        std::filesystem::path target;
        std::vector<uint8_t> bytes;
    };
    void run();
    void throwFailure();

    std::string operation_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    bool draining_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};
