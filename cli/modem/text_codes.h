// The texts a phone's modem side speaks: the GSM 7-bit default alphabet with
// its extension table, UTF-16 (the phone's "UCS2"), and UTF-8, the tool's own.
// Every decoder takes untrusted bytes and never fails: a code that stands for
// nothing is shown as U+FFFD, so one bad character does not lose a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr uint8_t GSM7_ESCAPE = 0x1B;

// Appends code point `c` to `out` in UTF-8.
void Utf8_Append(std::string& out, uint32_t c);
// The code points of a UTF-8 text; none when it is not valid UTF-8.
std::optional<std::vector<uint32_t>> Utf8_CodePoints(const std::string& text);

// Septet values (0-127, one a byte), escapes included, to UTF-8.
std::string Gsm7_Decode(const std::vector<uint8_t>& septets);
// UTF-8 to septet values (two for a character of the extension table); none
// when a character has no place in the alphabet.
std::optional<std::vector<uint8_t>> Gsm7_Encode(const std::string& text);

// Unpacks `count` septets from `bytes`, starting `skipBits` bits in (the fill
// bits after a user-data header); stops early where the bytes end.
std::vector<uint8_t> Gsm7_Unpack(const std::vector<uint8_t>& bytes, size_t skipBits, size_t count);

// UTF-16 big-endian to UTF-8 (a lone surrogate or an odd last byte as U+FFFD).
std::string Ucs2_Decode(const uint8_t* bytes, size_t length);
// UTF-8 to UTF-16 big-endian; none when it is not valid UTF-8.
std::optional<std::vector<uint8_t>> Ucs2_Encode(const std::string& text);

// Hexadecimal text (either case, even length) to bytes; none otherwise.
std::optional<std::vector<uint8_t>> Hex_Decode(const std::string& text);
std::string Hex_Encode(const std::vector<uint8_t>& bytes);
