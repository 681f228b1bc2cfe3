#include "transfers/glob.h"

namespace {

constexpr const char* WILDCARDS = "*?";

}  // namespace

bool Glob_HasWildcard(const std::string& path) { return path.find_first_of(WILDCARDS) != std::string::npos; }

std::string Glob_FixedPrefix(const std::string& pattern) { return pattern.substr(0, pattern.find_first_of(WILDCARDS)); }

bool Glob_Match(const std::string& pattern, const std::string& path) {
    // Iterative matching with one point to come back to: the last '*' and the
    // text it has taken so far.
    size_t p = 0, s = 0;
    size_t starPattern = std::string::npos, starText = 0;
    while (s < path.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starText = s;
        } else if (p < pattern.size() && path[s] != '/' && (pattern[p] == '?' || pattern[p] == path[s])) {
            ++p;
            ++s;
        } else if (p < pattern.size() && pattern[p] == '/' && path[s] == '/') {
            ++p;
            ++s;
        } else if (starPattern != std::string::npos && path[starText] != '/') {
            // The '*' takes one more character, never a '/'.
            p = starPattern + 1;
            s = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}
