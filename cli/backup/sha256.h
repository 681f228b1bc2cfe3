// SHA-256 (FIPS 180-4), self-contained so that the tool needs no crypto
// library on either system it is built for. Used to name the content of saved
// seem records and files in backup manifests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void add(const void* data, size_t size);
    // The digest as 64 lower-case hex digits; the hash cannot take more data after.
    std::string hex();

private:
    void block(const uint8_t* data);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

// The digest of one buffer, as hex.
std::string Sha256_Hex(const void* data, size_t size);
