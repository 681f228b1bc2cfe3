// Mounting the phone as a folder, and unmounting it.
//  - In the background (the default) the tool returns once the mount is
//    ready, and a process of its own serves it until it is unmounted.
//  - In the foreground it serves until unmounted, or until Ctrl-C (or
//    SIGTERM), which unmounts it.
#pragma once

#include <string>
#include <vector>

#include "session/session.h"

struct MountOptions {
    std::string mountpoint;
    bool foreground = false;
    std::vector<std::string> fuseOptions;  // each -o OPTIONS, handed to FUSE
};

// Throws ToolError when the phone, the library or the mount fails.
void Mount_Run(const GlobalOptions& global, const MountOptions& options);
// fusermount3 -u (-z: lazily, once no longer busy); throws ToolError when it
// fails. Refuses while the mount holds bytes still to be put back on the
// phone, naming the files; `lazy` or `force` unmount anyway, with a warning.
void Mount_Unmount(const std::string& mountpoint, bool lazy, bool force);
