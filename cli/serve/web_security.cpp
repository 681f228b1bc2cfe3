#include "serve/web_security.h"

#include <array>
#include <random>

#include <fmt/core.h>

namespace {

constexpr uint16_t DEFAULT_HTTP_PORT = 80;
constexpr size_t SECRET_BYTES = 32;
constexpr std::string_view HTTP_SCHEME = "http://";
// The names the server answers to; anything else is another site's name for it.
constexpr std::array<std::string_view, 3> LOCAL_NAMES = {"localhost", "127.0.0.1", "[::1]"};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The port of "NAME:PORT"; nullopt when it is not all digits or out of range.
std::optional<uint32_t> ParsePort(std::string_view digits) {
    // More than five digits is refused before the loop, so the value stays below 100000 and cannot
    // overflow; leading zeros pass, so "08780" gives 8780.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    return port;
}

}  // namespace

bool WebSecurity_HostAllowed(std::string_view host, uint16_t port) {
    // The port follows the last ':' after the name ("[::1]:8780": after ']').
    const size_t close = host.rfind(']');
    const size_t colon = host.rfind(':');
    // A colon counts as the port's only after any ']': in "[::1]" the last ':' (index 3) comes
    // before ']' (index 4), so no port was given and 80 is assumed.
    const bool hasPort = colon != std::string_view::npos && (close == std::string_view::npos || colon > close);
    const std::string_view name = hasPort ? host.substr(0, colon) : host;
    // An empty port, as in "localhost:", fails ParsePort and so refuses the host.
    const std::optional<uint32_t> given = hasPort ? ParsePort(host.substr(colon + 1)) : DEFAULT_HTTP_PORT;
    if (!given || *given != port) return false;
    for (std::string_view local : LOCAL_NAMES)
        if (EqualsIgnoringCase(name, local)) return true;
    return false;
}

bool WebSecurity_OriginAllowed(std::string_view origin, uint16_t port) {
    // Only the http scheme, matched without case, with at least one character after it; an https
    // origin is refused.
    if (origin.size() <= HTTP_SCHEME.size() || !EqualsIgnoringCase(origin.substr(0, HTTP_SCHEME.size()), HTTP_SCHEME))
        return false;
    const std::string_view host = origin.substr(HTTP_SCHEME.size());
    // An origin is a scheme, a host and a port: no path, no user.
    if (host.find_first_of("/@?#") != std::string_view::npos) return false;
    return WebSecurity_HostAllowed(host, port);
}

std::optional<std::string> WebSecurity_Cookie(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        const size_t end = header.find(';');
        std::string_view pair = header.substr(0, end);
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return std::nullopt;
}

bool WebSecurity_SameSecret(std::string_view a, std::string_view b) {
    // Two empty strings never count as the same secret.
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char difference = 0;
    // Differences are ORed over every byte, so the loop runs the whole length wherever the first
    // difference lies.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string WebSecurity_NewSecret() {
    std::random_device source;
    std::string secret;
    // Each of the 32 draws keeps only its low byte, written as two hex digits, which gives 64
    // characters.
    for (size_t i = 0; i < SECRET_BYTES; ++i) secret += fmt::format("{:02x}", source() & 0xFF);
    return secret;
}
