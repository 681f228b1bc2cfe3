#include "backup/seem_records.h"

#include <algorithm>

namespace {

constexpr uint32_t CMD_SEEM_READ = 0x0020;
constexpr size_t SEEM_HEAD_SIZE = 8;
// One reply's data: the status byte, then at most this many record bytes.
constexpr uint32_t SEEM_READ_PIECE = CORVANE_MAX_REPLY_DATA - 1;
constexpr uint32_t SEEM_OFFSET_MAX = 0xFFFF;  // offsets go out as 16 bits
constexpr uint8_t SEEM_STATUS_GOOD = 0;

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The record's first piece, read raw so that its outcome can be told.
SeemRecordRead ReadFirstPiece(const CorvaneLibrary& library, uint16_t seem, uint16_t record) {
    uint8_t head[SEEM_HEAD_SIZE] = {};
    Put16(head, seem);
    Put16(head + 2, record);
    Put16(head + 6, SEEM_READ_PIECE);
    std::vector<uint8_t> reply(CORVANE_MAX_REPLY_DATA);
    uint32_t length = 0;  // an acknowledgement without data leaves it so
    SeemRecordRead result;
    if (library.P2K_SendCMD(CMD_SEEM_READ, head, SEEM_HEAD_SIZE, reply.data(), &length) != 0) return result;
    if (length == 0 || length > CORVANE_MAX_REPLY_DATA || reply[0] != SEEM_STATUS_GOOD) {
        result.outcome = SeemReadOutcome::Refused;
        return result;
    }
    result.outcome = SeemReadOutcome::Read;
    result.bytes.assign(reply.begin() + 1, reply.begin() + length);
    return result;
}

// The pieces after a full first one, until a short one.
void ReadFollowingPieces(const CorvaneLibrary& library, uint16_t seem, uint16_t record, SeemRecordRead& result) {
    std::vector<uint8_t> piece(SEEM_READ_PIECE);
    for (uint32_t offset = static_cast<uint32_t>(result.bytes.size()); offset <= SEEM_OFFSET_MAX;) {
        const int32_t got = library.Seem_Read(seem, record, offset, SEEM_READ_PIECE, piece.data());
        if (got < 0) break;  // it answered for the first piece a moment ago: the link failed
        const auto count = std::min<uint32_t>(static_cast<uint32_t>(got), SEEM_READ_PIECE);
        result.bytes.insert(result.bytes.end(), piece.begin(), piece.begin() + count);
        offset += count;
        if (count < SEEM_READ_PIECE) return;
    }
    result.outcome = SeemReadOutcome::LinkFailed;  // or longer than any offset can reach
    result.bytes.clear();
}

}  // namespace

SeemRecordRead SeemRecord_Read(const CorvaneLibrary& library, uint16_t seem, uint16_t record) {
    SeemRecordRead result = ReadFirstPiece(library, seem, record);
    if (result.outcome == SeemReadOutcome::Read && result.bytes.size() == SEEM_READ_PIECE)
        ReadFollowingPieces(library, seem, record, result);
    return result;
}

bool SeemRecord_Write(const CorvaneLibrary& library, uint16_t seem, uint16_t record, uint32_t offset,
                      const std::vector<uint8_t>& bytes) {
    if (!SeemRecord_Fits(offset, bytes.size())) return false;
    for (size_t done = 0; done < bytes.size();) {
        const auto size = static_cast<uint32_t>(std::min<size_t>(SEEM_WRITE_PIECE, bytes.size() - done));
        if (library.Seem_Write(seem, record, static_cast<uint32_t>(offset + done), size, bytes.data() + done) != 0)
            return false;
        done += size;
    }
    return true;
}

SeemDifference SeemRecord_Compare(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    SeemDifference difference;
    const size_t common = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < common; ++i) {
        if (expected[i] == actual[i]) continue;
        if (!difference.differs) difference.offset = i;
        difference.differs = true;
        ++difference.count;
    }
    if (expected.size() != actual.size()) {
        if (!difference.differs) difference.offset = common;
        difference.differs = true;
        difference.count += std::max(expected.size(), actual.size()) - common;
    }
    return difference;
}
