// The virtual phone's control file as a test drives it: lines appended to the
// file that the running tool's phone reads, and their answers from its log.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tool_runner.h"

// The virtual phone's control file, shared by the test and the tool's process.
class PhoneControl {
public:
    explicit PhoneControl(std::filesystem::path path) : path_(std::move(path)) {}
    std::string environment() const { return "CORVANE_VIRTUAL_CONTROL=" + path_.string(); }

    // Waits until the running tool's phone reads the file: lines appended
    // before it started are skipped, so ask until one is answered.
    void awaitRunningPhone() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (logLines() == 0 && std::chrono::steady_clock::now() < deadline) {
            append("commands");
            waitForLog(1, std::chrono::milliseconds(100));
        }
        ASSERT_GT(logLines(), 0u) << "the phone never read its control file";
        answered_ = logLines();
    }
    // Appends the line and waits for its answer ("ok", "error: ...").
    std::string send(const std::string& line) {
        append(line);
        waitForLog(answered_ + 1, std::chrono::seconds(30));
        answered_ = logLines();
        const std::string log = ReadFile(logPath());
        const std::string head = line + ": ";
        const auto at = log.rfind(head);
        return at == std::string::npos ? "" : log.substr(at + head.size(), log.size() - 1 - at - head.size());
    }

private:
    std::filesystem::path logPath() const { return path_.string() + ".log"; }
    void append(const std::string& line) { std::ofstream(path_, std::ios::app) << line << "\n"; }
    size_t logLines() const {
        const std::string log = ReadFile(logPath());
        return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    void waitForLog(size_t lines, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (logLines() < lines && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::filesystem::path path_;
    size_t answered_ = 0;
};

