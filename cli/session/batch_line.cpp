/*
 * Refuses a batch line that holds a byte below 0x20 other than a tab, or the byte 0x7F, and names
 * the first such byte it finds.
 */
#include "session/batch_line.h"

#include <fmt/core.h>

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20, DELETE = 0x7F;

}  // namespace

std::optional<std::string> Batch_LineFault(const std::string& line) {
    // Columns count bytes from 1, so a NUL that is the third byte is reported as "(0x00) at column
    // 3".
    for (size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte < FIRST_PRINTABLE && byte != '\t') || byte == DELETE)
            return fmt::format("a control byte (0x{:02x}) at column {}; refused", byte, i + 1);
    }
    return std::nullopt;
}
