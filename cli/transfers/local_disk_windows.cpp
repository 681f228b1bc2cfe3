#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "transfers/local_disk.h"

namespace {

constexpr int CREATE_ATTEMPTS = 16;

}  // namespace

// Flushing a whole volume needs an administrator on Windows; the files were
// closed whole, and the system's cache writes them out.
bool LocalDisk_Flush(const std::string&) { return true; }

std::FILE* LocalDisk_CreateTemporary(std::string& pattern) {
    const std::string original = pattern;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        pattern = original;
        if (_mktemp_s(pattern.data(), pattern.size() + 1) != 0) return nullptr;
        const int fd = _open(pattern.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) return _fdopen(fd, "wb");
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool LocalDisk_Replace(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
