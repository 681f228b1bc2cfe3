// A batch file from anywhere, line by line: the check each line passes and
// its split into words. Beyond the sanitizers: a line that passes gives words
// without control bytes, and each word quoted splits back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/batch_line.h"
#include "session/command_words.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

bool HasControlByte(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (Batch_LineFault(line)) {
            Require(HasControlByte(line));
            continue;
        }
        Require(!HasControlByte(line));
        for (const std::string& word : Words_Split(line).words) {
            Require(!HasControlByte(word));
            const CommandWords back = Words_Split(Words_Quote(word));
            Require(!back.openQuote && back.words.size() == 1 && back.words[0] == word);
        }
    }
    return 0;
}
