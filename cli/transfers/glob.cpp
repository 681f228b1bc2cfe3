#include "transfers/glob.h"

#include <vector>

namespace {

constexpr char ESCAPE = '\\';

// One element of a pattern: a character to match as it is, or a wildcard.
struct Token {
    char c;
    bool literal;
};

std::vector<Token> Tokens(const std::string& pattern) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == ESCAPE && i + 1 < pattern.size()) tokens.push_back({pattern[++i], true});
        else tokens.push_back({pattern[i], pattern[i] != '*' && pattern[i] != '?'});
    }
    return tokens;
}

bool IsStar(const Token& token) { return !token.literal && token.c == '*'; }

}  // namespace

bool Glob_HasWildcard(const std::string& path) {
    for (const Token& token : Tokens(path))
        if (!token.literal) return true;
    return false;
}

std::string Glob_FixedPrefix(const std::string& pattern) {
    std::string prefix;
    for (const Token& token : Tokens(pattern)) {
        if (token.c == '*' || token.c == '?') break;
        prefix += token.c;
    }
    return prefix;
}

std::string Glob_Literal(const std::string& path) {
    std::string literal;
    for (const Token& token : Tokens(path)) literal += token.c;
    return literal;
}

bool Glob_Match(const std::string& typed, const std::string& path) {
    const std::vector<Token> pattern = Tokens(typed);
    // Iterative matching with one point to come back to: the last '*' and the
    // text it has taken so far.
    size_t p = 0, s = 0;
    size_t starPattern = std::string::npos, starText = 0;
    while (s < path.size()) {
        if (p < pattern.size() && IsStar(pattern[p])) {
            starPattern = p++;
            starText = s;
        } else if (p < pattern.size() && path[s] != '/' && (pattern[p].literal ? pattern[p].c == path[s] : true)) {
            ++p;
            ++s;
        } else if (p < pattern.size() && pattern[p].literal && pattern[p].c == '/' && path[s] == '/') {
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
    while (p < pattern.size() && IsStar(pattern[p])) ++p;
    return p == pattern.size();
}
