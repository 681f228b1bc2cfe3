// The local web server's guards, as plain checks on a request's words: the
// server is reachable from this machine only, yet any web site the user
// visits may make their browser send it requests.
//  - Host: a DNS-rebinding site reaches 127.0.0.1 under its own name; only
//    localhost, 127.0.0.1 and [::1] with the server's port are answered.
//  - Origin: a request that changes something must come from the page
//    itself; a request that carries another origin is refused outright.
//  - The session: a secret token printed by the tool is exchanged once for an
//    HttpOnly, SameSite=Strict cookie, so that no other local program or site
//    can use the server without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The cookie that carries the session.
constexpr const char* SESSION_COOKIE = "corvane_session";

// `host` (the Host header) names this server: localhost, 127.0.0.1 or [::1],
// with exactly `port` (a missing port is port 80's, so only right on 80).
bool WebSecurity_HostAllowed(std::string_view host, uint16_t port);
// `origin` (the Origin header) is the page's own: http:// and an allowed host.
bool WebSecurity_OriginAllowed(std::string_view origin, uint16_t port);
// The value of cookie `name` in a Cookie header.
std::optional<std::string> WebSecurity_Cookie(std::string_view header, std::string_view name);
// Compares two secrets in a time that does not depend on where they differ.
bool WebSecurity_SameSecret(std::string_view a, std::string_view b);
// A new secret: 32 random bytes from the system's source, in hex.
std::string WebSecurity_NewSecret();
