// The shell's line editor on Windows: the console's own line input (its
// editing keys and F7 history), without completion. Notices that came while
// the user typed are shown before the next prompt.
#include <cstdio>
#include <iostream>

#include <fmt/core.h>

#include "shell/line_editor.h"

namespace {

IdleFunction idleNotices;

}  // namespace

void LineEditor_Open(CompletionFunction, IdleFunction idle) { idleNotices = std::move(idle); }

std::optional<std::string> LineEditor_Read(const std::string& prompt) {
    if (idleNotices)
        for (const auto& notice : idleNotices()) fmt::print("{}\n", notice);
    fmt::print("{}", prompt);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void LineEditor_Remember(const std::string&) {}

void LineEditor_Close() { idleNotices = nullptr; }
