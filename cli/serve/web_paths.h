// The words of a request's target: the path, the query's parameters, and the
// phone paths they name. A phone path from the page is taken only as an
// absolute path whose every part is a name: "..", "." and empty parts, a
// backslash and control characters are refused, however they were encoded,
// so that nothing the page sends reaches outside what it names.
#pragma once

#include <map>
#include <optional>
#include <string>

struct WebTarget {
    std::string path;                           // decoded
    std::map<std::string, std::string> query;   // decoded; a repeated name keeps its first value
};

// The value of a hexadecimal digit, or -1.
int WebPath_HexDigit(char c);
// Undoes %XX encoding; nullopt for a '%' without two hex digits.
std::optional<std::string> WebPath_Decode(const std::string& text);
// Splits and decodes "PATH?NAME=VALUE&..."; nullopt when any part does not decode.
std::optional<WebTarget> WebPath_ParseTarget(const std::string& target);
// Whether `path` is a phone path the page may name: "/a", "/a/b.txt".
bool WebPath_PhonePathAllowed(const std::string& path);
// Whether `name` may be one part of a path: not empty, not "." or "..",
// no '/', no '\\', no control character.
bool WebPath_NameAllowed(const std::string& name);
