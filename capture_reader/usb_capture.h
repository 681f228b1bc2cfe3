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

// The usbmon records of the file, in order; false with `error` set when the
// file cannot be read or holds no usbmon capture.
bool ReadUsbCapture(const std::string& path, std::vector<UsbRecord>& records, std::string& error);

}  // namespace capture
