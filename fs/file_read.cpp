// File_Read: the open file's bytes from the phone's position, in chunks of at
// most 1024 bytes; chunk k lands at offset 1024 k of the buffer.
#include <cstring>

#include "fs/fs_envelope.h"

namespace {

constexpr uint32_t READ_PAYLOAD_SIZE = FS_WORD_HEAD_SIZE;

// One chunk into buffer + offset. The reply length is preset to 0 before each
// chunk, so that an acknowledgement without data fails like an empty reply
// instead of handing on what an earlier command left in the reply area. A
// reply longer than the chunk may run on into the next stretch (whose own
// reply overwrites it), but never past the end of the caller's buffer: such a
// reply is refused.
bool ReadChunk(PlatformHandle handle, uint8_t* buffer, uint32_t offset, uint32_t count, uint32_t chunk) {
    Fs_PutSubCommand(FS_READ);
    Fs_PutParameterWord(chunk);
    Fs_PresetReplyLength();
    if (Fs_Transact(handle, READ_PAYLOAD_SIZE) != TRANSACT_OK) return false;
    const uint32_t received = libState.fsReplyLength;
    if (received == 0) return false;
    if (received > count - offset) return false;
    std::memcpy(buffer + offset, libState.fsReplyArea, received);
    return true;
}

}  // namespace

extern "C" CORVANE_API int32_t CORVANE_CALL File_Read(void* buffer, uint32_t count) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    if (count == 0) return FS_FAILED;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t offset = 0;
    uint32_t chunk = 0;
    for (uint32_t index = 0; Fs_Chunk(count, index, &offset, &chunk); ++index)
        if (!ReadChunk(handle, out, offset, count, chunk)) return FS_FAILED;
    return FS_DONE;
}
