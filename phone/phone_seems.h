// The virtual phone's seem commands over a PhoneStorage.
//
// Both take the 8-byte head: seem, record, offset, and the size (read) or the
// data length (write), each 16 bits big-endian. A write stores its bytes at
// the offset, the record growing to hold them, and answers the status 00. A
// read of offset 0 and size 0 answers the whole record, any other the bytes
// of the record in [offset, offset + size), each after the status 00. Other
// statuses: SEEM_STATUS_NO_RECORD for a record never written or a malformed
// request, SEEM_STATUS_TOO_LARGE for a read whose bytes would not fit in one
// reply (SEEM_MAX_READ bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "phone/phone_reply.h"
#include "phone/phone_storage.h"

constexpr uint16_t PHONE_CMD_SEEM_READ = 0x0020;
constexpr uint16_t PHONE_CMD_SEEM_WRITE = 0x002F;

constexpr uint8_t SEEM_STATUS_OK = 0;
constexpr uint8_t SEEM_STATUS_NO_RECORD = 1;
constexpr uint8_t SEEM_STATUS_TOO_LARGE = 2;
constexpr uint32_t SEEM_MAX_READ = 4082;
// Seem, record, offset and size or length, before a write's data.
constexpr size_t SEEM_HEAD_SIZE = 8;

PhoneReply PhoneSeemRead(PhoneStorage& storage, const std::vector<uint8_t>& payload);
PhoneReply PhoneSeemWrite(PhoneStorage& storage, const std::vector<uint8_t>& payload);
