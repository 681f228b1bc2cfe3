// The mount's FUSE operations; fuse_new's private data is the MountedPhone.
#pragma once

#define FUSE_USE_VERSION 31
#include <fuse.h>

struct fuse_operations MountOperations();
