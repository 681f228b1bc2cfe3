/*
 * Answers seem reads and writes against a PhoneStorage. Both take a head of four big-endian 16-bit
 * numbers (seem, record, offset, size) and answer a one-byte status, a read adding the record's
 * bytes after it.
 */
#include "phone/phone_seems.h"

#include <algorithm>

namespace {

struct SeemHead {
    uint16_t seem, record, offset, size;
};

uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// Both callers check the payload against SEEM_HEAD_SIZE before calling.
SeemHead ReadHead(const std::vector<uint8_t>& p) {
    return {Big16(p.data()), Big16(p.data() + 2), Big16(p.data() + 4), Big16(p.data() + 6)};
}

}  // namespace

PhoneReply PhoneSeemRead(PhoneStorage& storage, const std::vector<uint8_t>& payload) {
    // A read payload must be the head exactly; any other length is answered as no record.
    if (payload.size() != SEEM_HEAD_SIZE) return PhoneReply::Status(SEEM_STATUS_NO_RECORD);
    const SeemHead head = ReadHead(payload);
    const auto record = storage.seem(head.seem, head.record);
    if (!record) return PhoneReply::Status(SEEM_STATUS_NO_RECORD);
    size_t from = 0, to = record->size();
    // Offset and size both 0 mean the whole record; otherwise the range is clipped to it, e.g.
    // offset 10, size 20 on a 15-byte record gives bytes 10 to 15.
    if (head.offset != 0 || head.size != 0) {
        from = std::min<size_t>(head.offset, record->size());
        to = std::min<size_t>(static_cast<size_t>(head.offset) + head.size, record->size());
    }
    if (to - from > SEEM_MAX_READ) return PhoneReply::Status(SEEM_STATUS_TOO_LARGE);
    std::vector<uint8_t> reply{SEEM_STATUS_OK};
    reply.insert(reply.end(), record->begin() + static_cast<std::ptrdiff_t>(from),
                 record->begin() + static_cast<std::ptrdiff_t>(to));
    return PhoneReply::Data(std::move(reply));
}

PhoneReply PhoneSeemWrite(PhoneStorage& storage, const std::vector<uint8_t>& payload) {
    if (payload.size() < SEEM_HEAD_SIZE) return PhoneReply::Status(SEEM_STATUS_NO_RECORD);
    const SeemHead head = ReadHead(payload);
    // The head's size must equal the data that follows.
    if (head.size != payload.size() - SEEM_HEAD_SIZE) return PhoneReply::Status(SEEM_STATUS_NO_RECORD);
    const std::vector<uint8_t> data(payload.begin() + SEEM_HEAD_SIZE, payload.end());
    if (!storage.writeSeem(head.seem, head.record, head.offset, data)) return PhoneReply::Status(SEEM_STATUS_NO_RECORD);
    return PhoneReply::Status(SEEM_STATUS_OK);
}
