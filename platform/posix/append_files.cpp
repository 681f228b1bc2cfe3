// The environment and files written at their end, on POSIX systems (the Linux
// backend, and the virtual PC, whose capture files are the host's own files).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// The handle is the descriptor plus one, so that descriptor 0 is not "zero".
PlatformHandle HandleFromDescriptor(int descriptor) { return static_cast<PlatformHandle>(descriptor) + 1; }
int DescriptorFromHandle(PlatformHandle handle) { return static_cast<int>(handle - 1); }

}  // namespace

uint32_t Platform_GetEnvironment(const char* name, char* out, uint32_t outSize) {
    const char* value = std::getenv(name);
    if (value == nullptr) return 0;
    const size_t length = std::strlen(value);
    if (length >= outSize) return length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    std::memcpy(out, value, length + 1);
    return static_cast<uint32_t>(length);
}

PlatformHandle Platform_OpenAppendFile(const char* path) {
    const int descriptor = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    return descriptor < 0 ? PLATFORM_NO_HANDLE : HandleFromDescriptor(descriptor);
}

bool Platform_AppendToFile(PlatformHandle file, const void* data, uint32_t length) {
    const int descriptor = DescriptorFromHandle(file);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // O_APPEND places each write at the end; a short write (a signal, a full
    // disk) goes on from where it stopped.
    while (length > 0) {
        const ssize_t written = write(descriptor, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<uint32_t>(written);
    }
    return true;
}

void Platform_CloseAppendFile(PlatformHandle file) { close(DescriptorFromHandle(file)); }
