/*
 * Reads a seem and record pair from the front of a word list and formats one back. The pair is
 * either one hex "SSSS_RRRR" word or two numbers in whatever form ParseNumber accepts. Each half
 * is limited to 16 bits.
 */
#include "seem_address.h"

#include <fmt/core.h>

#include "exit_status.h"
#include "numbers.h"

namespace {

constexpr uint32_t NUMBER_MAX = 0xFFFF;  // the library sends the low 16 bits

}  // namespace

SeemAddress Seem_TakeAddress(std::vector<std::string>& words) {
    if (words.empty()) throw ToolError(ExitStatus::Usage, "seem: SEEM and RECORD are needed (or SSSS_RRRR)");
    const std::string first = words.front();
    const auto underscore = first.find('_');
    SeemAddress address;
    if (underscore != std::string::npos) {
        // The "0x" prefix makes each half hex: "0032_0001" gives seem 0x32 and record 1.
        address.seem = static_cast<uint16_t>(ParseNumber("0x" + first.substr(0, underscore), "seem", NUMBER_MAX));
        address.record = static_cast<uint16_t>(ParseNumber("0x" + first.substr(underscore + 1), "record", NUMBER_MAX));
        words.erase(words.begin());
        return address;
    }
    if (words.size() < 2) throw ToolError(ExitStatus::Usage, "seem: RECORD is missing");
    address.seem = static_cast<uint16_t>(ParseNumber(words[0], "seem", NUMBER_MAX));
    address.record = static_cast<uint16_t>(ParseNumber(words[1], "record", NUMBER_MAX));
    words.erase(words.begin(), words.begin() + 2);
    return address;
}

// Four lowercase hex digits for each half, which Seem_TakeAddress reads back as the same address.
std::string Seem_Name(const SeemAddress& address) { return fmt::format("{:04x}_{:04x}", address.seem, address.record); }
