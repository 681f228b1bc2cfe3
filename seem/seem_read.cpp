// Seem_Read: a piece of a seem record into the caller's area.
#include <cstring>

#include "core/library_state.h"
#include "link/transaction.h"
#include "seem/seem_head.h"

namespace {
constexpr uint32_t STATUS_SIZE = 1;
constexpr uint32_t SIZE_MASK = 0xFFFF;
}  // namespace

// Returns the number of data bytes copied. A reply without even the status
// byte (an acknowledgement without data, or no data) fails with nothing
// copied. The caller's area is only known to hold `size` bytes, so when size
// is not 0 the copy stops there; a size of 0 (the whole record) takes what the
// phone sends.
extern "C" CORVANE_API int32_t CORVANE_CALL Seem_Read(uint32_t seem, uint32_t record, uint32_t offset,
                                                      uint32_t size, void* data) {
    const PlatformHandle handle = libState.deviceHandle;
    if (handle == PLATFORM_NO_HANDLE) return SEEM_FAILED;
    Seem_PutHead(seem, record, offset);
    Seem_PutSize(size);
    libState.seemReplyLength = 0;
    if (P2K_TransactInto(handle, CMD_SEEM_READ, libState.seemCommandArea, SEEM_HEAD_SIZE, libState.seemReplyArea,
                         SEEM_REPLY_AREA_SIZE, &libState.seemReplyLength) != TRANSACT_OK)
        return SEEM_FAILED;
    if (libState.seemReplyLength < STATUS_SIZE) return SEEM_FAILED;
    if (libState.seemReplyArea[0] != SEEM_STATUS_GOOD) return SEEM_FAILED;
    uint32_t copied = libState.seemReplyLength - STATUS_SIZE;
    const uint32_t room = size & SIZE_MASK;
    if (room != 0 && copied > room) copied = room;
    if (copied != 0) std::memcpy(data, libState.seemReplyArea + STATUS_SIZE, copied);
    return static_cast<int32_t>(copied);
}
