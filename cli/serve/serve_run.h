// corvane serve: the phone in a web browser, on this machine only.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

struct ServeOptions {
    uint16_t port = 8780;   // 0: one the system picks
    bool open = false;      // open the default browser at the address
    bool noToken = false;   // no token and no session cookie (Host and Origin are still checked)
    std::string seemMap;    // the seem editor's map (as seem show --map); empty: every map found
};

// Serves until Ctrl-C; throws ToolError when it cannot listen.
void Serve_Run(const GlobalOptions& global, const ServeOptions& options);
