#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "local_disk.h"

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

// The handle is opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a link (a
// symbolic link or a junction) is opened itself and seen by its attributes,
// never followed; only a file on a disk is read. FILE_FLAG_BACKUP_SEMANTICS
// lets a folder open too, so that it is refused as not a regular file rather
// than reported missing.
std::FILE* LocalDisk_OpenRegular(const std::string& path, bool followLink) {
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
                : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                                                                                    : EIO;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool regular = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
                         (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    if (!regular) {
        CloseHandle(handle);
        errno = (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? ELOOP : EINVAL;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return _fdopen(fd, "rb");
}

// _O_EXCL fails on any name that exists, a link included: nothing is followed.
std::FILE* LocalDisk_CreateNew(const std::string& path) {
    const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd >= 0 ? _fdopen(fd, "wb") : nullptr;
}
