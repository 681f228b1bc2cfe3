// Seem access: its two commands and the 8-byte head in front of every seem
// payload (seem, record, offset, size or length, each the low 16 bits of the
// argument, big-endian).
#pragma once

#include <cstdint>

constexpr uint32_t CMD_SEEM_READ = 0x0020;
constexpr uint32_t CMD_SEEM_WRITE = 0x002F;

constexpr uint32_t SEEM_HEAD_SIZE = 8;
constexpr uint32_t SEEM_DATA_LIMIT = 10000;  // data bytes one write carries
constexpr uint8_t SEEM_STATUS_GOOD = 0;

constexpr int32_t SEEM_FAILED = -1;

// Writes seem, record and offset at bytes 0-5 of seemCommandArea.
void Seem_PutHead(uint32_t seem, uint32_t record, uint32_t offset);
// Writes the size (read) or length (write) at bytes 6-7.
void Seem_PutSize(uint32_t size);
