// Reading USB captures of Linux's usbmon link types: pcapng and classic pcap
// files, written by the library (CORVANE_CAPTURE), by Wireshark or by tcpdump.
// Used by the tools that replay and describe a capture; the library itself
// only writes captures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace capture {

// One usbmon record: a submission ('S') or completion ('C') of a transfer.
struct UsbRecord {
    uint32_t frame = 0;  // 1 for the first packet of the file, as Wireshark counts
    uint64_t requestId = 0;
    char event = 0;
    uint8_t transferType = 0;  // 2: control
    bool in = false;
    int32_t status = 0;
    uint32_t length = 0;  // the transfer's length (asked for, or transferred)
    bool hasSetup = false;
    std::array<uint8_t, 8> setup{};
    std::vector<uint8_t> data;
    uint64_t timeUs = 0;
};

// The most a capture may hold: a file larger than this is refused, not read.
constexpr size_t CAPTURE_MAX_BYTES = size_t{256} << 20;

// The usbmon records of the file, in order; false with `error` set when the
// file is not a regular file, is larger than CAPTURE_MAX_BYTES, cannot be read,
// breaks the format (a block or option that runs past its end, a time-stamp
// resolution or a time stamp beyond 64 bits) or holds no usbmon capture.
bool ReadUsbCapture(const std::string& path, std::vector<UsbRecord>& records, std::string& error);
// The same for a capture's bytes (a file or data from anywhere); true with
// no records for a well-formed capture that holds none.
bool ParseUsbCapture(const std::vector<uint8_t>& file, std::vector<UsbRecord>& records, std::string& error);

}  // namespace capture
