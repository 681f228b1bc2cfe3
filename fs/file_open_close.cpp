// File_Create and File_Close: the one file open on the phone, counted in
// openFileCount.
#include "fs/fs_envelope.h"

namespace {
constexpr uint32_t CLOSE_PAYLOAD_SIZE = FS_SUBCOMMAND_SIZE;
}  // namespace

// Opens the named file on the phone (the phone creates it when absent). A
// reply that reports failure (a single byte, or a first byte of 1) fails the
// call like its neighbours' replies do, and no file is counted open: counting
// one that the phone did not open would make every later File_Create refuse
// until a File_Close that the phone has no file to answer.
extern "C" CORVANE_API int32_t CORVANE_CALL File_Create(const char* name, uint32_t parameter) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    if (libState.openFileCount != 0) return FS_FAILED;
    Fs_PresetReplyLength();
    Fs_PresetReplyByte();
    Fs_PutSubCommand(FS_CREATE);
    Fs_PutParameterWord(parameter);
    const uint32_t length = Platform_TextLength(name);
    if (length == 0 || length > FS_NAME_LIMIT) return FS_FAILED;
    Fs_PlaceBytes(FS_WORD_HEAD_SIZE, name, length);
    if (Fs_CommonTestFails(Fs_Transact(handle, FS_WORD_HEAD_SIZE + length))) return FS_FAILED;
    ++libState.openFileCount;
    return FS_DONE;
}

extern "C" CORVANE_API int32_t CORVANE_CALL File_Close(void) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    if (libState.openFileCount == 0) return FS_FAILED;
    Fs_PresetReplyLength();
    Fs_PresetReplyByte();
    Fs_PutSubCommand(FS_CLOSE);
    if (Fs_CommonTestFails(Fs_Transact(handle, CLOSE_PAYLOAD_SIZE))) return FS_FAILED;
    --libState.openFileCount;
    return FS_DONE;
}
