// A command line split into words as a POSIX shell splits it, without its
// expansions: blanks separate words, '...' keeps its text as it is, "..."
// keeps it but for \" and \\, a backslash outside quotes keeps the next
// character, and a '#' that begins a word begins a comment.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct CommandWords {
    std::vector<std::string> words;
    // An open quote at the end: the line is incomplete.
    std::optional<char> openQuote;
};

CommandWords Words_Split(const std::string& line);
// A word quoted (when it needs to be) so that Words_Split gives it back.
std::string Words_Quote(const std::string& word);
// Where the last word of `line` begins (its opening quote included); the
// line's length when it ends between words.
size_t Words_LastWordStart(const std::string& line);
