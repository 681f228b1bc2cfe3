// SHA-256 through Windows' cryptography primitives (BCrypt, bcrypt.dll).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include <fmt/core.h>

#include "backup/sha256.h"
#include "exit_status.h"

namespace {

[[noreturn]] void Fail(const char* step, NTSTATUS status) {
    throw ToolError(ExitStatus::PhoneFailed,
                    fmt::format("cannot hash with SHA-256: {} failed (status 0x{:08X})", step, static_cast<uint32_t>(status)));
}

// The SHA-256 provider, opened once for the whole run: every record of a
// backup is hashed, and opening a provider is the costly step.
BCRYPT_ALG_HANDLE Provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        const NTSTATUS status = BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) Fail("BCryptOpenAlgorithmProvider", status);
        return opened;
    }();
    return provider;
}

}  // namespace

struct Sha256::SystemHash {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~SystemHash() {
        if (hash != nullptr) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : system_(std::make_unique<SystemHash>()) {
    // Without a buffer of ours, the system keeps the hash object itself.
    const NTSTATUS status = BCryptCreateHash(Provider(), &system_->hash, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) Fail("BCryptCreateHash", status);
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, size_t size) {
    // BCryptHashData takes at most a ULONG of bytes a call.
    auto bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
        const NTSTATUS status = BCryptHashData(system_->hash, const_cast<PUCHAR>(bytes), piece, 0);
        if (!BCRYPT_SUCCESS(status)) Fail("BCryptHashData", status);
        bytes += piece;
        size -= piece;
    }
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    const NTSTATUS status = BCryptFinishHash(system_->hash, digest.data(), DIGEST_SIZE, 0);
    if (!BCRYPT_SUCCESS(status)) Fail("BCryptFinishHash", status);
    return digest;
}
