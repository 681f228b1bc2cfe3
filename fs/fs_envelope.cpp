/*
 * Builds each file system request in libState's fsCommandArea, sends it, and judges the reply left
 * in fsReplyArea and fsReplyLength. The put helpers fill the payload, the presets clear the reply
 * length and first byte, then a transaction runs and the common test reads what remains, so within
 * one operation these calls come in that order.
 */
#include "fs/fs_envelope.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "link/transaction.h"

namespace {
constexpr uint8_t REPLY_STATUS_FAILED = 1;
constexpr uint32_t ONE_BYTE_REPLY = 1;
}  // namespace

void Fs_PutSubCommand(uint32_t subCommand) { PutBig32(libState.fsCommandArea, subCommand); }

void Fs_PutParameterWord(uint32_t word) { PutBig32(libState.fsCommandArea + FS_SUBCOMMAND_SIZE, word); }

bool Fs_PlaceBytes(uint32_t offset, const char* name, uint32_t length) {
    // Offset is checked first so that FS_AREA_SIZE - offset cannot wrap: offset 8 with length 4089
    // exceeds the 4088 bytes left and is refused.
    if (offset > FS_AREA_SIZE || length > FS_AREA_SIZE - offset) return false;
    std::memcpy(libState.fsCommandArea + offset, name, length);
    return true;
}

void Fs_PresetReplyLength() { libState.fsReplyLength = 0; }

void Fs_PresetReplyByte() { libState.fsReplyArea[0] = 0; }

int32_t Fs_Transact(PlatformHandle handle, uint32_t payloadLength) {
    return Fs_TransactInto(handle, payloadLength, libState.fsReplyArea, FS_AREA_SIZE);
}

int32_t Fs_TransactInto(PlatformHandle handle, uint32_t payloadLength, void* replyArea,
                        uint32_t capacity) {
    return P2K_TransactInto(handle, CMD_FILESYSTEM, libState.fsCommandArea, payloadLength, replyArea,
                            capacity, &libState.fsReplyLength);
}

bool Fs_Chunk(uint32_t count, uint32_t index, uint32_t* offset, uint32_t* size) {
    // Rounds up in 64 bits so that a count near 2^32 cannot overflow: 2500 bytes give 3 chunks,
    // the last at offset 2048 holding 452 bytes.
    const uint64_t chunks = (static_cast<uint64_t>(count) + FS_CHUNK_SIZE - 1) / FS_CHUNK_SIZE;
    if (index >= chunks) return false;
    *offset = index * FS_CHUNK_SIZE;
    const uint32_t remaining = count - *offset;
    *size = remaining < FS_CHUNK_SIZE ? remaining : FS_CHUNK_SIZE;
    return true;
}

bool Fs_CommonTestFails(int32_t transactResult) {
    if (transactResult != TRANSACT_OK) return true;
    if (libState.fsReplyLength == ONE_BYTE_REPLY) return true;
    return libState.fsReplyArea[0] == REPLY_STATUS_FAILED;
}
