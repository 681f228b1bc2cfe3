/*
 * Formats bytes as lines of a four-digit hex offset, sixteen hex bytes and their printable
 * characters between bars.
 */
#include "hex_dump.h"

#include <fmt/core.h>

namespace {

constexpr size_t BYTES_PER_LINE = 16;

char Shown(uint8_t byte) { return byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.'; }

}  // namespace

std::string HexDump(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t line = 0; line < size; line += BYTES_PER_LINE) {
        std::string hex;
        std::string chars;
        // Pads a short last line with three spaces per missing byte so the bars line up: 20 bytes
        // give one full line and one line of 4 bytes plus 12 pads.
        for (size_t i = line; i < line + BYTES_PER_LINE; ++i) {
            hex += i < size ? fmt::format("{:02x} ", data[i]) : "   ";
            if (i < size) chars.push_back(Shown(data[i]));
        }
        text += fmt::format("{:04x}  {} |{}|\n", line, hex, chars);
    }
    return text;
}
