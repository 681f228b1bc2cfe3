// File_Delete, File_CreateDir, File_DeleteDir: what the phone's file system
// holds. None of them touches openFileCount.
#include "fs/fs_envelope.h"

namespace {
// The FS_RMDIR head carries a zero parameter word.
constexpr uint32_t RMDIR_PARAMETER = 0;
}  // namespace

// A name longer than the command area takes after the head is refused before
// anything is sent, as File_CreateDir refuses names over 512 bytes.
extern "C" CORVANE_API int32_t CORVANE_CALL File_Delete(const char* name) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    Fs_PresetReplyLength();
    Fs_PresetReplyByte();
    Fs_PutSubCommand(FS_DELETE);
    const uint32_t length = Platform_TextLength(name);
    if (length == 0) return FS_FAILED;
    if (!Fs_PlaceBytes(FS_SUBCOMMAND_SIZE, name, length)) return FS_FAILED;
    return Fs_CommonTestFails(Fs_Transact(handle, FS_SUBCOMMAND_SIZE + length)) ? FS_FAILED : FS_DONE;
}

// Reports no failure of the phone: 0 once the command has been handed on.
extern "C" CORVANE_API int32_t CORVANE_CALL File_CreateDir(const char* name, uint32_t parameter) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    Fs_PresetReplyLength();
    Fs_PutSubCommand(FS_MKDIR);
    Fs_PutParameterWord(parameter);
    const uint32_t length = Platform_TextLength(name);
    if (length == 0 || length > FS_NAME_LIMIT) return FS_FAILED;
    Fs_PlaceBytes(FS_WORD_HEAD_SIZE, name, length);
    Fs_Transact(handle, FS_WORD_HEAD_SIZE + length);
    return FS_DONE;
}

extern "C" CORVANE_API int32_t CORVANE_CALL File_DeleteDir(const char* name) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    Fs_PresetReplyLength();
    Fs_PresetReplyByte();
    Fs_PutSubCommand(FS_RMDIR);
    Fs_PutParameterWord(RMDIR_PARAMETER);
    const uint32_t length = Platform_TextLength(name);
    if (length == 0) return FS_FAILED;
    if (!Fs_PlaceBytes(FS_WORD_HEAD_SIZE, name, length)) return FS_FAILED;
    return Fs_CommonTestFails(Fs_Transact(handle, FS_WORD_HEAD_SIZE + length)) ? FS_FAILED : FS_DONE;
}
