// Seem_Write: the caller's bytes to a seem record, at most 10000 at a time.
#include <cstring>

#include "core/library_state.h"
#include "link/transaction.h"
#include "seem/seem_head.h"

extern "C" CORVANE_API int32_t CORVANE_CALL Seem_Write(uint32_t seem, uint32_t record, uint32_t offset,
                                                       uint32_t length, const void* data) {
    const PlatformHandle handle = libState.deviceHandle;
    if (handle == PLATFORM_NO_HANDLE) return SEEM_FAILED;
    Seem_PutHead(seem, record, offset);
    if (length == 0) return SEEM_FAILED;
    // A longer write is cut silently to what one command carries.
    if (length > SEEM_DATA_LIMIT) length = SEEM_DATA_LIMIT;
    Seem_PutSize(length);
    std::memcpy(libState.seemCommandArea + SEEM_HEAD_SIZE, data, length);
    // An acknowledgement without data leaves the status byte as it is: preset
    // to good, it counts as the phone having taken the write, whatever an
    // earlier reply left there.
    libState.seemWriteReply[0] = SEEM_STATUS_GOOD;
    if (P2K_TransactInto(handle, CMD_SEEM_WRITE, libState.seemCommandArea, SEEM_HEAD_SIZE + length,
                         libState.seemWriteReply, MAX_REPLY_DATA, &libState.seemReplyLength) != TRANSACT_OK)
        return SEEM_FAILED;
    return libState.seemWriteReply[0] == SEEM_STATUS_GOOD ? 0 : SEEM_FAILED;
}
