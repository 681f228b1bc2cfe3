// A word shared by the watcher thread and the application's threads.
//
// Reads and writes are whole-word and relaxed: no barriers, exactly the plain
// 32-bit loads and stores the design relies on, but without the undefined
// behaviour a plain C++ variable would have under concurrent access.
#pragma once

#include <atomic>

template <typename T>
class SharedWord {
public:
    constexpr SharedWord() : value_(T{}) {}
    constexpr SharedWord(T initial) : value_(initial) {}
    SharedWord(const SharedWord&) = delete;
    SharedWord& operator=(const SharedWord&) = delete;

    operator T() const { return value_.load(std::memory_order_relaxed); }
    SharedWord& operator=(T v) {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<T> value_;
};
