// Numbers and bytes as the user types them: decimal or 0x hex, and hex byte
// strings. Bad input throws ToolError (Usage) naming the argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "50", "0x32": an unsigned number of at most `max`.
uint32_t ParseNumber(const std::string& text, const std::string& what, uint32_t max = UINT32_MAX);
// Hex digits as bytes: "48656c6c6f", "48 65 6c", "48:65:6c", with or without 0x.
std::vector<uint8_t> ParseHexBytes(const std::string& text, const std::string& what);
// The bytes as compact lower-case hex ("48656c").
std::string HexString(const uint8_t* data, size_t size);
// A size as ls -h shows it: 0, 1023, 1.0K, 293K, 1.5M, 2.0G.
std::string HumanSize(uint64_t bytes);
