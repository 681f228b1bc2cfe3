// Wildcards in paths, as a shell matches them, the same in every command:
// '*' any run of characters and '?' any one character, neither of them
// matching '/'. A backslash makes the next character literal ('\*' is a '*'
// in a name, '\\' a backslash), so that a name holding '*' or '?' can be named.
#pragma once

#include <string>

// Does `path` hold a wildcard that is not escaped?
bool Glob_HasWildcard(const std::string& path);
bool Glob_Match(const std::string& pattern, const std::string& path);
// The text before the first '*' or '?' (escaped or not), its escapes undone:
// what every match begins with, and what a phone search may take as its
// prefix (the phone's search reads every '*' as a wildcard).
std::string Glob_FixedPrefix(const std::string& pattern);
// The path a pattern without wildcards names: its escapes undone.
std::string Glob_Literal(const std::string& path);
