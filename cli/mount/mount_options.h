// The -o options the mount answers itself rather than FUSE: log=FILE,
// entry_timeout=SECONDS, attr_timeout=SECONDS (handed to the kernel by the
// mount, which would otherwise set its own) and listing_timeout=SECONDS (how
// long a folder's listing is kept before the phone is searched again).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mount/mount_settings.h"

struct OwnOptions {
    MountSettings settings;
    std::string logFile;  // empty: the system log
};

// Takes the mount's own options out of `fuseOptions` (the rest stay for
// FUSE). On a value that is not a number of seconds (0 to a day) or an empty
// log file name, returns none and says why in `error`.
std::optional<OwnOptions> MountOptions_Take(std::vector<std::string>* fuseOptions, std::string* error);
