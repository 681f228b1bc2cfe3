// SHA-256 names the content of saved seem records and files in backup
// manifests. The hashing itself is the system's: libcrypto (OpenSSL) on POSIX
// systems, in sha256_posix.cpp, and BCrypt on Windows, in sha256_windows.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class Sha256 {
public:
    // Throws ToolError (PhoneFailed) if the system cannot hash, here and in
    // add() and hex().
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const void* data, size_t size);
    // The digest as 64 lower-case hex digits; the hash cannot take more data after.
    std::string hex();

private:
    static constexpr size_t DIGEST_SIZE = 32;
    using Digest = std::array<uint8_t, DIGEST_SIZE>;

    // The system's hash object, and the digest it gives at the end.
    struct SystemHash;
    Digest finish();

    std::unique_ptr<SystemHash> system_;
};

// The digest of one buffer, as hex.
std::string Sha256_Hex(const void* data, size_t size);
