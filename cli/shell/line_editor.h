// The shell's line editor: reads a line with editing, history and completion,
// and shows notices above the line being typed. One implementation is linked
// per system (line_editor_posix.cpp: libedit's readline interface).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Candidates for the word being typed: the line up to the cursor and where
// that word begins in it. A candidate ending in '/' is a folder (completion
// goes on without a space after it). None lets the editor complete local file
// names.
using CompletionFunction =
    std::function<std::optional<std::vector<std::string>>(const std::string& line, size_t wordStart)>;
// Called while the editor waits for a key; returns notices to show.
using IdleFunction = std::function<std::vector<std::string>()>;

void LineEditor_Open(CompletionFunction complete, IdleFunction idle);
// The next line, without its end; none at end of input. Ctrl-C empties the
// line being typed (an empty line comes back).
std::optional<std::string> LineEditor_Read(const std::string& prompt);
void LineEditor_Remember(const std::string& line);
void LineEditor_Close();
