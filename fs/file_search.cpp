// File_Count and File_CountEx: a search on the phone, without or with a
// pattern; the phone keeps what it found for File_List.
#include "core/byte_order.h"
#include "fs/fs_envelope.h"

namespace {

constexpr uint8_t ASTERISK = '*';
constexpr uint8_t PATTERN_MARK[2] = {0xFF, 0xFE};  // before the part from the first asterisk
constexpr uint32_t UNIT_SIZE = 2;
constexpr uint32_t PATTERN_END_SIZE = 2;
// The longest pattern whose encoding fits the command area: (4096 - 8) / 2.
constexpr uint32_t PATTERN_OVERHEAD = FS_SUBCOMMAND_SIZE + sizeof PATTERN_MARK + PATTERN_END_SIZE;
constexpr uint32_t PATTERN_LIMIT = (FS_AREA_SIZE - PATTERN_OVERHEAD) / UNIT_SIZE;
static_assert(PATTERN_LIMIT == 2044);

constexpr uint32_t SEARCH_REPLY_MIN = 2;
constexpr uint16_t COUNT_NONE = 0x0000;
constexpr uint16_t COUNT_INVALID = 0xFFFF;

// Length of `pattern` up to PATTERN_LIMIT + 1, reading nothing past its
// terminating zero nor past that bound.
uint32_t BoundedPatternLength(const char* pattern) {
    uint32_t length = 0;
    while (length <= PATTERN_LIMIT && pattern[length] != '\0') ++length;
    return length;
}

uint8_t* PutUnit(uint8_t* at, char c) {
    at[0] = 0;
    at[1] = static_cast<uint8_t>(c);
    return at + UNIT_SIZE;
}

// Encodes `length` characters of `pattern`, which holds an asterisk, from
// byte 4 of fsCommandArea; returns the payload length.
uint32_t EncodePattern(const char* pattern, uint32_t length) {
    uint8_t* at = libState.fsCommandArea + FS_SUBCOMMAND_SIZE;
    uint32_t i = 0;
    for (; static_cast<uint8_t>(pattern[i]) != ASTERISK; ++i) at = PutUnit(at, pattern[i]);
    *at++ = PATTERN_MARK[0];
    *at++ = PATTERN_MARK[1];
    for (; i < length; ++i) at = PutUnit(at, pattern[i]);
    at[0] = 0;
    at[1] = 0;
    return PATTERN_OVERHEAD + UNIT_SIZE * length;
}

// Runs the search whose payload stands in fsCommandArea and judges its reply.
int32_t RunSearch(uint32_t payloadLength) {
    const PlatformHandle handle = Fs_PhoneHandle();
    if (handle == PLATFORM_NO_HANDLE) return FS_FAILED;
    // An acknowledgement without data leaves this word, which fails below.
    PutBig16(libState.fsReplyArea, COUNT_INVALID);
    Fs_PutSubCommand(FS_SEARCH);
    if (Fs_Transact(handle, payloadLength) != TRANSACT_OK) return FS_FAILED;
    if ((libState.fsReplyLength & 0xFFFF) < SEARCH_REPLY_MIN) return FS_FAILED;
    const uint16_t found = GetBig16(libState.fsReplyArea);
    if (found == COUNT_NONE || found == COUNT_INVALID) return FS_FAILED;
    return found;
}

}  // namespace

extern "C" CORVANE_API int32_t CORVANE_CALL File_Count(void) { return RunSearch(FS_SUBCOMMAND_SIZE); }

// A pattern without an asterisk, or one too long for the command area, is
// refused with -1 and nothing is sent or encoded.
extern "C" CORVANE_API int32_t CORVANE_CALL File_CountEx(const char* pattern) {
    if (pattern == nullptr) return FS_FAILED;
    const uint32_t length = BoundedPatternLength(pattern);
    if (length > PATTERN_LIMIT) return FS_FAILED;
    bool hasAsterisk = false;
    for (uint32_t i = 0; i < length && !hasAsterisk; ++i) hasAsterisk = static_cast<uint8_t>(pattern[i]) == ASTERISK;
    if (!hasAsterisk) return FS_FAILED;
    return RunSearch(EncodePattern(pattern, length));
}
