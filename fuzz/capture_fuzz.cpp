// A capture file from anyone: the pcapng and pcap reader, the grouping of its
// requests into the phone's exchanges, their description in words, and the
// replay phone answering a library that sends the capture's commands (and
// then one the capture does not have). Beyond the sanitizers: every record's
// data within the bytes captured, the replay matching what it was given.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture_reader/p2k_exchanges.h"
#include "capture_reader/usb_capture.h"
#include "phone/replay/replay_phone.h"

namespace {

constexpr uint8_t COMMAND_TYPE = 0x41, COMMAND_REQUEST = 0x02, IN_TYPE = 0xC1, POLL_REQUEST = 0x00,
                  READ_REQUEST = 0x01;
constexpr size_t HEAD_SIZE = 8;

void Require(bool holds) {
    if (!holds) std::abort();
}

std::vector<uint8_t> Packet(const capture::P2kExchange& exchange) {
    std::vector<uint8_t> packet = {static_cast<uint8_t>(exchange.sequence >> 8), static_cast<uint8_t>(exchange.sequence),
                                   static_cast<uint8_t>(exchange.command >> 8), static_cast<uint8_t>(exchange.command),
                                   static_cast<uint8_t>(exchange.payload.size() >> 8),
                                   static_cast<uint8_t>(exchange.payload.size()), 0, 0};
    packet.insert(packet.end(), exchange.payload.begin(), exchange.payload.end());
    return packet;
}

void Replay(const std::vector<capture::P2kExchange>& exchanges) {
    ReplayPhone phone(exchanges);
    std::vector<uint8_t> reply;
    for (const capture::P2kExchange& exchange : exchanges) {
        const std::vector<uint8_t> packet = Packet(exchange);
        phone.controlOut({COMMAND_TYPE, COMMAND_REQUEST, 0, 0, static_cast<uint16_t>(packet.size())}, packet.data(),
                         packet.size());
        for (size_t i = 0; i <= exchange.polls.size(); ++i) phone.controlIn({IN_TYPE, POLL_REQUEST, 0, 0, 8}, reply);
        phone.controlIn({IN_TYPE, READ_REQUEST, exchange.readValue, 0, exchange.readLength}, reply);
        capture::DescribeReply(reply, exchange.sequence);
    }
    const uint8_t stranger[HEAD_SIZE + 1] = {0, 1, 0x0F, 0xFF, 0, 1, 0, 0, 0x55};
    phone.controlOut({COMMAND_TYPE, COMMAND_REQUEST, 0, 0, sizeof stranger}, stranger, sizeof stranger);
    Require(phone.commandsMatched() <= exchanges.size());
    ReplayReport(phone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::vector<capture::UsbRecord> records;
    std::string error;
    if (!capture::ParseUsbCapture(file, records, error)) {
        Require(!error.empty());
        return 0;
    }
    for (const capture::UsbRecord& record : records) Require(record.data.size() <= size);
    const std::vector<capture::P2kExchange> exchanges = capture::FindP2kExchanges(records);
    for (const capture::P2kExchange& exchange : exchanges) {
        capture::DescribeCommand(exchange.command, exchange.payload);
        capture::DescribeReply(exchange.read.data, exchange.sequence);
    }
    Replay(exchanges);
    return 0;
}
