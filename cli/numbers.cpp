/*
 * Turns the numbers and hex byte strings the user types into values, failing with a ToolError of
 * status Usage, and formats bytes and sizes back as text.
 */
#include "numbers.h"

#include <cctype>
#include <charconv>

#include <fmt/core.h>

#include "exit_status.h"

namespace {

[[noreturn]] void BadArgument(const std::string& what, const std::string& text, const char* expected) {
    throw ToolError(ExitStatus::Usage, fmt::format("{}: '{}' is not {}", what, text, expected));
}

bool HasHexPrefix(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

uint32_t ParseNumber(const std::string& text, const std::string& what, uint32_t max) {
    // "0x" alone is not a hex prefix, because the size must exceed 2. It is read as decimal and
    // fails at the 'x'.
    const bool hex = HasHexPrefix(text);
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    uint64_t value = 0;
    // The value is parsed into 64 bits, so 5000000000 is reported as above `max` rather than as
    // not a number. from_chars takes no sign or spaces, so "+5" and " 5" fail.
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (first == last || error != std::errc() || end != last) BadArgument(what, text, "a number (decimal or 0x hex)");
    if (value > max) throw ToolError(ExitStatus::Usage, fmt::format("{}: {} is above {}", what, text, max));
    return static_cast<uint32_t>(value);
}

std::vector<uint8_t> ParseHexBytes(const std::string& text, const std::string& what) {
    std::string digits;
    // Separators may stand anywhere, even inside a byte: "4 8:65" gives the digits "4865" and the
    // bytes 0x48 0x65. Empty text gives no bytes.
    for (size_t i = HasHexPrefix(text) ? 2 : 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isxdigit(c)) digits.push_back(static_cast<char>(c));
        else if (c != ' ' && c != ':' && c != '-') BadArgument(what, text, "hex bytes");
    }
    if (digits.size() % 2 != 0) BadArgument(what, text, "hex bytes (an even number of digits)");
    std::vector<uint8_t> bytes(digits.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i)
        std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, bytes[i], 16);
    return bytes;
}

std::string HexString(const uint8_t* data, size_t size) {
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) text += fmt::format("{:02x}", data[i]);
    return text;
}

std::string HumanSize(uint64_t bytes) {
    static constexpr const char* UNITS = "KMGT";
    if (bytes < 1024) return std::to_string(bytes);
    double value = static_cast<double>(bytes);
    int unit = -1;
    // At most four divisions: 1536 gives 1.5K, and 300000 gives about 293.0, shown as "293K".
    // Anything past T stays in T.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return value < 10 ? fmt::format("{:.1f}{}", value, UNITS[unit]) : fmt::format("{:.0f}{}", value, UNITS[unit]);
}
