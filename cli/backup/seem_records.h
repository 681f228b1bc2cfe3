// Whole seem records, read and written through the library.
//
// Seem_Read returns -1 alike when the phone refuses a record, when the record
// is too large for one reply and when the phone has gone, and a backup must
// not take a phone that went away for the end of a seem. So a record's first
// piece (as much as one reply carries) is read with a raw seem read
// (P2K_SendCMD), whose outcome tells them apart: a transaction that fails
// means the link is gone; a reply whose status is not 0 means the phone
// refuses the record; a good reply brings the record, or its first piece when
// it is larger, and Seem_Read fetches the pieces that follow. A record that
// fits in one reply, as most do, costs one transaction, as a bare Seem_Read.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane_library.h"

// The most one Seem_Write carries.
constexpr uint32_t SEEM_WRITE_PIECE = 10000;
// The longest record: a seem's offsets are 16 bits, so its last byte lies at
// offset 0xFFFF at most.
constexpr uint32_t SEEM_RECORD_MAX_BYTES = 0x10000;

// Whether `size` bytes at `offset` lie within the offsets a record has.
constexpr bool SeemRecord_Fits(uint64_t offset, uint64_t size) { return offset + size <= SEEM_RECORD_MAX_BYTES; }

enum class SeemReadOutcome {
    Read,        // `bytes` holds the whole record
    Refused,     // the phone answered that it has no such record
    LinkFailed,  // no answer: the phone has gone or stopped answering
};

struct SeemRecordRead {
    SeemReadOutcome outcome = SeemReadOutcome::LinkFailed;
    std::vector<uint8_t> bytes;
};

SeemRecordRead SeemRecord_Read(const CorvaneLibrary& library, uint16_t seem, uint16_t record);
// Writes `bytes` at `offset`, in pieces of at most SEEM_WRITE_PIECE; false as
// soon as one Seem_Write fails, and before any when they do not fit in a
// record (SeemRecord_Fits): a write is never made part of the way by design.
bool SeemRecord_Write(const CorvaneLibrary& library, uint16_t seem, uint16_t record, uint32_t offset,
                      const std::vector<uint8_t>& bytes);

// The first offset at which two records differ (a shorter one differs where it
// ends), or none when they are equal.
struct SeemDifference {
    bool differs = false;
    size_t offset = 0;
    size_t count = 0;  // bytes that differ, those past the shorter's end included
};
SeemDifference SeemRecord_Compare(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);
