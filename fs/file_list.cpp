// File_List: the entries of the last search, batch after batch, into the
// caller's 512-byte records.
#include <cstddef>
#include <cstring>

#include "core/byte_order.h"
#include "fs/fs_envelope.h"

namespace {

constexpr uint8_t LIST_REQUEST_ARGUMENT = 3;
constexpr uint32_t LIST_PAYLOAD_SIZE = FS_SUBCOMMAND_SIZE + 1;
constexpr uint32_t BATCH_HEAD_SIZE = 4;
constexpr int32_t SHORT_ENTRY = 44;
constexpr int32_t LONG_ENTRY = 268;
constexpr uint32_t ENTRY_TAIL_SIZE = 8;  // tailWordA, tailWordB, tailLong
constexpr uint32_t RECORD_SIZE = sizeof(FileListRecord);
constexpr uint32_t RECORD_NAME_OFFSET = 8;
static_assert(RECORD_SIZE == 512);

// The entry size that the reply length implies: the one for which the batch's
// own count fills the reply exactly (4 + 11 x 268 is also 4 + 67 x 44, and
// eleven long entries are not sixty-seven short ones); otherwise 44 tried
// first, then 268. 0 when neither divides.
uint32_t EntrySizeOf(uint32_t replyLength, uint32_t batch) {
    const int32_t entries = static_cast<int32_t>(replyLength) - static_cast<int32_t>(BATCH_HEAD_SIZE);
    for (int32_t size : {SHORT_ENTRY, LONG_ENTRY})
        if (entries >= 0 && static_cast<int64_t>(batch) * size == entries) return static_cast<uint32_t>(size);
    if (entries % SHORT_ENTRY == 0) return SHORT_ENTRY;
    if (entries % LONG_ENTRY == 0) return LONG_ENTRY;
    return 0;
}

// One record from one entry: the entry's three numbers in the machine's own
// order and in reverse, then its name bytes and a 0.
void FillRecord(uint8_t* record, const uint8_t* entry, uint32_t entrySize) {
    const uint32_t nameSize = entrySize - ENTRY_TAIL_SIZE;
    const uint16_t tailWordA = GetBig16(entry + nameSize);
    const uint16_t tailWordB = GetBig16(entry + nameSize + 2);
    const uint32_t tailLong = GetBig32(entry + nameSize + 4);
    std::memcpy(record + offsetof(FileListRecord, tailLong), &tailLong, sizeof tailLong);
    std::memcpy(record + offsetof(FileListRecord, tailWordB), &tailWordB, sizeof tailWordB);
    std::memcpy(record + offsetof(FileListRecord, tailWordA), &tailWordA, sizeof tailWordA);
    std::memcpy(record + RECORD_NAME_OFFSET, entry, nameSize);
    record[entrySize] = 0;
}

}  // namespace

// Fetches batches until their entries add up to `count`. A batch that could
// not end the loop or would fill records beyond the count-th fails the call:
// no entries (k = 0), more entries than remain, or more than the reply holds.
// An acknowledgement without data fails too (its reply length is preset to 0,
// which fits no entry size), and a count of 0 fails with nothing sent.
extern "C" CORVANE_API int32_t CORVANE_CALL File_List(FileListRecord* records, uint32_t count) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    if (count == 0) return FS_FAILED;
    auto* record = reinterpret_cast<uint8_t*>(records);
    uint32_t remaining = count;
    uint32_t entrySize = 0;
    while (remaining != 0) {
        Fs_PutSubCommand(FS_SEARCH_RESULTS);
        libState.fsCommandArea[FS_SUBCOMMAND_SIZE] = LIST_REQUEST_ARGUMENT;
        Fs_PresetReplyLength();
        if (Fs_TransactInto(handle, LIST_PAYLOAD_SIZE, libState.listReplyArea, MAX_REPLY_DATA) != TRANSACT_OK)
            return FS_FAILED;
        const uint32_t batch = GetBig16(libState.listReplyArea);
        entrySize = EntrySizeOf(libState.fsReplyLength, batch);
        libState.listEntrySize = entrySize;
        if (entrySize == 0) return FS_FAILED;
        if (batch == 0 || batch > remaining) return FS_FAILED;
        if (BATCH_HEAD_SIZE + batch * entrySize > libState.fsReplyLength) return FS_FAILED;
        remaining -= batch;
        const uint8_t* entry = libState.listReplyArea + BATCH_HEAD_SIZE;
        for (uint32_t i = 0; i < batch; ++i, entry += entrySize, record += RECORD_SIZE)
            FillRecord(record, entry, entrySize);
    }
    return static_cast<int32_t>(entrySize - ENTRY_TAIL_SIZE);
}
