// The phone's command transactions in a USB capture: each command packet with
// the polls and the read that followed it, and a description of commands and
// replies in words, for replay reports and the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_reader/usb_capture.h"

namespace capture {

// One driver request's end: its status (0: completed) and the bytes it brought.
struct RequestEnd {
    bool ended = false;
    int32_t status = 0;
    std::vector<uint8_t> data;
};

struct P2kExchange {
    uint32_t frame = 0;  // the command packet's submission
    uint16_t sequence = 0;
    uint16_t command = 0;
    uint16_t declaredLength = 0;  // the head's payload length
    std::vector<uint8_t> payload;
    RequestEnd send;
    std::vector<RequestEnd> polls;
    bool readMade = false;
    uint16_t readValue = 0;   // wValue of the read: replies asked for
    uint16_t readLength = 0;  // wLength of the read
    RequestEnd read;
};

// The exchanges in the order of their commands. Requests before the first
// command and requests of other kinds are left out.
std::vector<P2kExchange> FindP2kExchanges(const std::vector<UsbRecord>& records);

// "file system FS_CREATE /a/x.txt (parameter 0x0)", "seem read 0143_0001 offset 0 size 16", ...
std::string DescribeCommand(uint16_t command, const std::vector<uint8_t>& payload);
// "class 8, 2 data bytes: 00 00", "class 6 (acknowledged)", "sequence 5 (not 4)", ...
std::string DescribeReply(const std::vector<uint8_t>& reply, uint16_t expectedSequence);

}  // namespace capture
