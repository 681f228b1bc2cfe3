// The local disk under a transfer from the phone. The files are written and
// renamed into place one by one, and the disk is flushed once at the end of
// the transfer, not once a file: a flush costs about as much as a small file's
// whole copy from the phone.
#pragma once

#include <string>

// Flushes the file system that holds `path` to the disk; false if it failed.
bool LocalDisk_Flush(const std::string& path);
