// File_SetPointer: the open file's position on the phone.
#include "fs/fs_envelope.h"

namespace {
constexpr uint32_t SEEK_MODE_OFFSET = FS_WORD_HEAD_SIZE;
// The mode byte follows the position word at byte 8, so the payload is 9 bytes long.
constexpr uint32_t SEEK_PAYLOAD_SIZE = FS_WORD_HEAD_SIZE + 1;
}  // namespace

extern "C" CORVANE_API int32_t CORVANE_CALL File_SetPointer(uint32_t position, uint32_t mode) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    Fs_PutSubCommand(FS_SEEK);
    Fs_PutParameterWord(position);
    // Only the low byte of mode is sent: a mode of 0x102 goes out as 0x02.
    libState.fsCommandArea[SEEK_MODE_OFFSET] = static_cast<uint8_t>(mode);
    Fs_PresetReplyLength();
    Fs_PresetReplyByte();
    return Fs_CommonTestFails(Fs_Transact(handle, SEEK_PAYLOAD_SIZE)) ? FS_FAILED : FS_DONE;
}
