/*
 * Flushes the whole file system holding a path, through syncfs on a descriptor opened there.
 */
#include "transfers/local_disk.h"

#include <fcntl.h>
#include <unistd.h>

bool LocalDisk_Flush(const std::string& path) {
    // An empty path stands for the current folder.
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = syncfs(fd) == 0;
    close(fd);
    return flushed;
}
