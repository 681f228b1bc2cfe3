/*
 * Splits a line into words by walking it one byte at a time, keeping the word being built and the
 * open quote if there is one. It also quotes a word so that the splitter gives it back unchanged,
 * and finds where the last word begins for completion, following the same quote and escape rules.
 */
#include "session/command_words.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that make a word need quotes.
constexpr const char* SPECIAL = " \t\n\r'\"\\#";

}  // namespace

CommandWords Words_Split(const std::string& line) {
    CommandWords result;
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes, blanks and '#' are kept as text, and only the matching quote closes the
        // quote.
        if (result.openQuote) {
            const char quote = *result.openQuote;
            if (c == quote) {
                result.openQuote.reset();
            } else if (quote == '"' && c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (IsBlank(c)) {
            if (inWord) result.words.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'' || c == '"') {
            // Opening a quote starts a word even when nothing follows, so '' yields one empty
            // word.
            result.openQuote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) result.words.push_back(word);
    return result;
}

std::string Words_Quote(const std::string& word) {
    // An empty word is always quoted, becoming '' so that it is not lost.
    if (!word.empty() && word.find_first_of(SPECIAL) == std::string::npos) return word;
    std::string quoted = "'";
    // A single quote is closed, escaped and reopened: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

size_t Words_LastWordStart(const std::string& line) {
    size_t start = line.size();
    bool inWord = false;
    std::optional<char> quote;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == *quote) quote.reset();
            else if (*quote == '"' && c == '\\' && i + 1 < line.size()) ++i;
            continue;
        }
        if (IsBlank(c)) {
            inWord = false;
            // A blank resets start to the line's length, so a line that ends in a blank reports
            // its end.
            start = line.size();
            continue;
        }
        if (!inWord) start = i;
        inWord = true;
        if (c == '\'' || c == '"') quote = c;
        else if (c == '\\') ++i;
    }
    return start;
}
