/*
 * POSIX versions of the disk calls. The flush uses syncfs on a descriptor. Temporary and new files
 * are made as descriptors and wrapped in FILE streams. A file is opened for reading only after its
 * descriptor is shown to be a regular file.
 */
#include "local_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool LocalDisk_Flush(const std::string& path) {
    // An empty path means the current folder. A read-only descriptor is enough for syncfs, which
    // flushes the whole file system the descriptor lies on.
    const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = syncfs(fd) == 0;
    close(fd);
    return flushed;
}

std::FILE* LocalDisk_CreateTemporary(std::string& pattern) {
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return nullptr;
    // mkstemp makes it private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fdopen(fd, "wb");
}

bool LocalDisk_Replace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

std::FILE* LocalDisk_OpenRegular(const std::string& path, bool followLink) {
    // Not blocking, so that opening a FIFO does not wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0) return nullptr;
    struct stat status {};
    // Clearing O_NONBLOCK again gives the caller ordinary blocking reads once the file is known to
    // be regular.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

std::FILE* LocalDisk_CreateNew(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}
