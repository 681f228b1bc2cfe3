// What the shell completes: the first word from the command names, the others
// from the phone's paths (put's from local file names, its words naming local
// files). Phone paths are completed one folder at a time, relative to the
// current folder when typed so.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/session.h"

// None: the word names a local file.
std::optional<std::vector<std::string>> Complete_Words(const GlobalOptions& global, const std::vector<std::string>& commandNames,
                                        const std::string& line, size_t wordStart);
