#include "transfers/local_names.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <fmt/core.h>

namespace {

constexpr char ESCAPE = '%';
constexpr std::string_view FORBIDDEN = "<>:\"/\\|?*";
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr std::array<std::string_view, 4> DEVICES = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> NUMBERED_DEVICES = {"COM", "LPT"};

bool Forbidden(unsigned char c) {
    return c < FIRST_PRINTABLE || c == ESCAPE || FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string Escaped(unsigned char c) { return fmt::format("{}{:02X}", ESCAPE, c); }

std::string Upper(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper;
}

// CON, nul.txt, Com1.mid, LPT9: the part before the first dot is a device name.
bool IsDevice(const std::string& name) {
    const std::string base = Upper(std::string_view(name).substr(0, name.find('.')));
    if (std::find(DEVICES.begin(), DEVICES.end(), base) != DEVICES.end()) return true;
    return base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
           std::find(NUMBERED_DEVICES.begin(), NUMBERED_DEVICES.end(), base.substr(0, 3)) != NUMBERED_DEVICES.end();
}

// A phone name never holds these, so the encoding never makes them: a local
// name that spells one ("a%2Fb") is kept as it is, never turned into a path
// of folders on the phone or a name cut short.
bool NeverDecoded(unsigned char c) { return c == '/' || c == '\0'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

LocalNameRules LocalName_Rules() {
#if defined(_WIN32)
    return LocalNameRules::Windows;
#else
    return LocalNameRules::Posix;
#endif
}

std::string LocalName_FromPhone(const std::string& phoneName, LocalNameRules rules) {
    if (rules == LocalNameRules::Posix) return phoneName;
    std::string local;
    for (unsigned char c : phoneName) local += Forbidden(c) ? Escaped(c) : std::string(1, static_cast<char>(c));
    // A closing run of dots and spaces: Windows would drop it.
    const size_t kept = local.find_last_not_of(". ") == std::string::npos ? 0 : local.find_last_not_of(". ") + 1;
    std::string tail;
    for (size_t i = kept; i < local.size(); ++i) tail += Escaped(static_cast<unsigned char>(local[i]));
    local = local.substr(0, kept) + tail;
    if (IsDevice(local)) {
        const size_t end = std::min(local.find('.'), local.size());
        local = local.substr(0, end - 1) + Escaped(static_cast<unsigned char>(local[end - 1])) + local.substr(end);
    }
    return local;
}

std::string LocalName_ToPhone(const std::string& localName, LocalNameRules rules) {
    if (rules == LocalNameRules::Posix) return localName;
    std::string phone;
    for (size_t i = 0; i < localName.size(); ++i) {
        const int code = localName[i] == ESCAPE && i + 2 < localName.size() && HexValue(localName[i + 1]) >= 0 &&
                                 HexValue(localName[i + 2]) >= 0
                             ? HexValue(localName[i + 1]) * 16 + HexValue(localName[i + 2])
                             : -1;
        if (code >= 0 && !NeverDecoded(static_cast<unsigned char>(code))) {
            phone += static_cast<char>(code);
            i += 2;
        } else {
            phone += localName[i];
        }
    }
    // "%2E%2E" is no way out of the folder: a name that would be "." or ".."
    // stays as it is on the disk.
    return phone == "." || phone == ".." ? localName : phone;
}
