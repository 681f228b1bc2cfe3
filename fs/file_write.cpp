// File_Write: bytes to the open file at the phone's position, in chunks of at
// most 1024 bytes.
#include "fs/fs_envelope.h"

namespace {

// A one-byte reply is a status; the phone's good one is 6. Longer replies
// pass unexamined.
constexpr uint8_t WRITE_STATUS_GOOD = 6;

bool WriteRefused() {
    return libState.fsReplyLength == 1 && libState.fsReplyArea[0] != WRITE_STATUS_GOOD;
}

}  // namespace

extern "C" CORVANE_API int32_t CORVANE_CALL File_Write(const void* data, uint32_t count) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    // Once, before the first chunk: a later chunk's acknowledgement leaves what
    // the chunk before it left, which has passed the same test.
    Fs_PresetReplyLength();
    Fs_PresetReplyByte();
    if (count == 0) return FS_DONE;
    const auto* source = static_cast<const char*>(data);
    for (uint32_t sent = 0; sent < count;) {
        const uint32_t remaining = count - sent;
        const uint32_t chunk = remaining < FS_CHUNK_SIZE ? remaining : FS_CHUNK_SIZE;
        Fs_PutSubCommand(FS_WRITE);
        Fs_PutParameterWord(chunk);
        Fs_PlaceBytes(FS_WORD_HEAD_SIZE, source + sent, chunk);
        sent += chunk;
        if (Fs_Transact(handle, FS_WORD_HEAD_SIZE + chunk) != TRANSACT_OK) return FS_FAILED;
        if (WriteRefused()) return FS_FAILED;
    }
    return FS_DONE;
}
