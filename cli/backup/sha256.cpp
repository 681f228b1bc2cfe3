/*
 * Hashes one buffer in one call, and renders the digest from finish() as 64 lower-case hex digits,
 * high nibble first.
 */
#include "backup/sha256.h"

std::string Sha256::hex() {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : finish()) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0xF]);
    }
    return text;
}

std::string Sha256_Hex(const void* data, size_t size) {
    Sha256 hash;
    hash.add(data, size);
    return hash.hex();
}
