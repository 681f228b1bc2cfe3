// What the mount is told when it starts (-o options of its own, mount_options.h).
#pragma once

struct MountSettings {
    double entrySeconds = 1.0;      // the kernel keeps names this long (-o entry_timeout)
    double attributeSeconds = 1.0;  // ... and attributes (-o attr_timeout)
    double listingSeconds = 5.0;    // a folder's listing is searched again after this (-o listing_timeout)
};
