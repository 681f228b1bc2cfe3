// SHA-256 through libcrypto's message digest interface (OpenSSL 3).
#include <openssl/err.h>
#include <openssl/evp.h>

#include <fmt/core.h>

#include "backup/sha256.h"
#include "exit_status.h"

namespace {

// The reason libcrypto gives for its latest failure, for the one-line error.
[[noreturn]] void Fail(const char* step) {
    // The fallback text keeps the message whole when libcrypto queued no error.
    char reason[256] = "no reason given";
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
    // Clears the rest of the queue, so a later failure does not report this one's reasons.
    ERR_clear_error();
    throw ToolError(ExitStatus::PhoneFailed, fmt::format("cannot hash with SHA-256: {}: {}", step, reason));
}

}  // namespace

struct Sha256::SystemHash {
    EVP_MD_CTX* context = nullptr;
    ~SystemHash() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : system_(std::make_unique<SystemHash>()) {
    system_->context = EVP_MD_CTX_new();
    if (system_->context == nullptr) Fail("EVP_MD_CTX_new");
    // The context is set up for SHA-256 once here; add() and finish() rely on it.
    if (EVP_DigestInit_ex(system_->context, EVP_sha256(), nullptr) != 1) Fail("EVP_DigestInit_ex");
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, size_t size) {
    // A zero size makes no call, so `data` may then be null.
    if (size > 0 && EVP_DigestUpdate(system_->context, data, size) != 1) Fail("EVP_DigestUpdate");
}

Sha256::Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    // A digest of any length but 32 bytes counts as a failure too.
    if (EVP_DigestFinal_ex(system_->context, digest.data(), &length) != 1 || length != DIGEST_SIZE)
        Fail("EVP_DigestFinal_ex");
    return digest;
}
