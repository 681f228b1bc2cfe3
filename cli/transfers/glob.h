// Wildcards in paths, as a shell matches them: '*' any run of characters and
// '?' any one character, neither of them matching '/'.
#pragma once

#include <string>

bool Glob_HasWildcard(const std::string& path);
bool Glob_Match(const std::string& pattern, const std::string& path);
// The text before the first wildcard: what every match begins with.
std::string Glob_FixedPrefix(const std::string& pattern);
