/* The tool's SHA-256 on Windows (BCrypt) against the known digests that the
 * Linux tests check libcrypto with: each message whole, split at every byte,
 * and a million 'a' in uneven pieces.
 *
 *   sha256_check.exe
 */
#include <algorithm>
#include <exception>

#include "backup/sha256.h"
#include "check.h"
#include "sha256_cases.h"

namespace {

// Sizes for printf, which msvcrt's knows without %zu.
unsigned long Count(size_t size) { return static_cast<unsigned long>(size); }

}  // namespace

int main() {
    try {
        for (const auto& c : HashCases()) {
            const std::string whole = Sha256_Hex(c.message.data(), c.message.size());
            CHECK(whole == c.digest, "%lu bytes: %s", Count(c.message.size()), whole.c_str());
            for (size_t split = 0; split <= c.message.size(); ++split) {
                Sha256 hash;
                hash.add(c.message.data(), split);
                hash.add(c.message.data() + split, c.message.size() - split);
                const std::string digest = hash.hex();
                CHECK(digest == c.digest, "%lu bytes split at %lu: %s", Count(c.message.size()), Count(split),
                      digest.c_str());
            }
        }
        const std::string million(MILLION, 'a');
        Sha256 hash;
        for (size_t at = 0, piece = 1; at < million.size(); at += piece, piece = NextPiece(piece))
            hash.add(million.data() + at, std::min(piece, million.size() - at));
        const std::string digest = hash.hex();
        CHECK(digest == MILLION_A_DIGEST, "a million 'a': %s", digest.c_str());
    } catch (const std::exception& failure) {
        CHECK(false, "%s", failure.what());
    }
    return CheckResult("sha256_check");
}
