// The fuzzer's input read as a script, front to back. Once it is used up every
// read gives zeros, and a zero everywhere means "behave normally": the driver
// passes requests through, the phone answers as it should, and no further
// operation runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

    // Two bytes, big-endian.
    uint16_t word() {
        const uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }

    // A choice among `count` (> 0) options.
    uint32_t pick(uint32_t count) { return byte() % count; }

    // `count` bytes; zeros for what the input no longer has.
    std::vector<uint8_t> bytes(size_t count) {
        std::vector<uint8_t> out(count, 0);
        for (size_t i = 0; i < count && !empty(); ++i) out[i] = byte();
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Builds inputs in the same encoding (the seed corpus).
class FuzzScriptWriter {
public:
    FuzzScriptWriter& byte(uint32_t value) {
        out_.push_back(static_cast<uint8_t>(value));
        return *this;
    }
    FuzzScriptWriter& word(uint32_t value) { return byte(value >> 8).byte(value); }
    FuzzScriptWriter& bytes(const std::vector<uint8_t>& values) {
        out_.insert(out_.end(), values.begin(), values.end());
        return *this;
    }
    const std::vector<uint8_t>& data() const { return out_; }

private:
    std::vector<uint8_t> out_;
};
