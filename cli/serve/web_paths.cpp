/*
 * Splits a request target into a decoded path and query map, and judges whether a phone path may
 * be used. WebPath_ParseTarget cuts at the first '?' and decodes each piece with WebPath_Decode.
 * WebPath_PhonePathAllowed cuts a path at each '/' and passes every part to WebPath_NameAllowed,
 * so a path taken from ParseTarget's decoded output is judged after decoding: "%2E%2E" is refused
 * like "..".
 */
#include "serve/web_paths.h"

namespace {

constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7F;

}  // namespace

int WebPath_HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> WebPath_Decode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A '%' needs two more characters: for "%4" (size 2) at i = 0, i + 2 = 2 is not below 2,
        // so the text is refused before anything past its end is read.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = WebPath_HexDigit(text[i + 1]);
        const int low = WebPath_HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

std::optional<WebTarget> WebPath_ParseTarget(const std::string& target) {
    const size_t question = target.find('?');
    WebTarget parsed;
    const auto path = WebPath_Decode(target.substr(0, question));
    if (!path) return std::nullopt;
    parsed.path = *path;
    if (question == std::string::npos) return parsed;
    std::string rest = target.substr(question + 1);
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string pair = rest.substr(0, amp);
        rest = amp == std::string::npos ? std::string() : rest.substr(amp + 1);
        // Empty pairs, as between the '&'s of "a=1&&b=2", are skipped; a pair with no '=' gives
        // its name with an empty value.
        if (pair.empty()) continue;
        const size_t equals = pair.find('=');
        const auto name = WebPath_Decode(pair.substr(0, equals));
        const auto value = WebPath_Decode(equals == std::string::npos ? std::string() : pair.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        parsed.query.emplace(*name, *value);
    }
    return parsed;
}

bool WebPath_NameAllowed(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < FIRST_PRINTABLE || byte == DELETE_CHARACTER) return false;
    }
    return true;
}

bool WebPath_PhonePathAllowed(const std::string& path) {
    // "/" alone is refused; a doubled or trailing slash leaves an empty part, which
    // WebPath_NameAllowed refuses.
    if (path.size() < 2 || path.front() != '/') return false;
    size_t start = 1;
    for (;;) {
        const size_t slash = path.find('/', start);
        // On the last part slash is npos, and substr clamps npos - start to the rest of the
        // string: "/a/b.txt" gives "a", then "b.txt".
        if (!WebPath_NameAllowed(path.substr(start, slash - start))) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}
