// What the shell completes: the first word from the command names, the others
// from the phone's paths (put's from local file names, its words naming local
// files). Phone paths are completed one folder at a time, relative to the
// current folder when typed so.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/session.h"

// The candidates replace the line from `wordStart` (where the editor's own
// word begins, after the last blank) to its end; a name is written as the
// word was begun: inside the quote it was opened with (closed after a file),
// or with a backslash before each blank or quote, so that a name with spaces
// stays one word. Put's words are completed from the local folder's names
// (relative to the current folder), quoted the same way.
std::vector<std::string> Complete_Words(const GlobalOptions& global, const std::vector<std::string>& commandNames,
                                        const std::string& line, size_t wordStart);

// The completions of the word that begins at `typedStart` (its quote
// included), `names` being what it may become, as they replace the line from
// `wordStart` on. A name that does not begin as the word was typed is left out.
std::vector<std::string> Complete_AsTyped(const std::string& line, size_t typedStart, size_t wordStart,
                                          const std::vector<std::string>& names);
