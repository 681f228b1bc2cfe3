#include "link/transaction.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "link/handle_use.h"
#include "link/usb_requests.h"

namespace {

constexpr uint8_t REQUEST_VENDOR_OUT = 0x41;  // host to device, vendor, interface
constexpr uint8_t REQUEST_VENDOR_IN = 0xC1;   // device to host, vendor, interface
constexpr uint8_t REQUEST_COMMAND = 0x02;
constexpr uint8_t REQUEST_POLL = 0x00;
constexpr uint8_t REQUEST_READ = 0x01;
constexpr uint16_t COMMAND_INTERFACE = 8;
constexpr uint16_t POLL_LENGTH = 8;
constexpr uint32_t CLEARED_SPAN = 4096;

constexpr uint16_t SEQUENCE_MASK = 0x0FFF;
constexpr uint16_t REPLY_FLAG = 0x8000;
constexpr uint8_t CLASS_ACK = 6;
constexpr uint8_t CLASS_DATA = 8;

void PutSetupBlock(uint8_t* at, uint8_t requestType, uint8_t request, uint16_t value,
                   uint16_t length) {
    at[0] = requestType;
    at[1] = request;
    PutLittle16(at + 2, value);
    PutLittle16(at + 4, COMMAND_INTERFACE);
    PutLittle16(at + 6, length);
}

void BuildCommandPacket(uint16_t sequence, uint32_t command, const void* payload,
                        uint32_t payloadLength) {
    uint8_t* packet = libState.sendPacket;
    std::memset(packet, 0, CLEARED_SPAN);
    PutSetupBlock(packet, REQUEST_VENDOR_OUT, REQUEST_COMMAND, 0,
                  static_cast<uint16_t>(payloadLength + 8));
    PutBig16(packet + 8, sequence);
    PutBig16(packet + 10, command & SEQUENCE_MASK);
    PutBig16(packet + 12, payloadLength & 0xFFFF);
    if (payloadLength != 0) std::memcpy(packet + COMMAND_PACKET_HEAD, payload, payloadLength);
}

// Polls until the phone reports one or two replies waiting, or the budget from
// the send has run out. True with the poll reply in pollArea.
bool PollForReply(PlatformHandle handle) {
    for (;;) {
        std::memset(libState.pollArea, 0, POLL_AREA_SIZE);
        PutSetupBlock(libState.pollArea, REQUEST_VENDOR_IN, REQUEST_POLL, 0, POLL_LENGTH);
        if (Usb_ControlIn(handle, libState.pollArea, &libState.pollLength, POLL_AREA_SIZE) == 0) {
            const uint8_t waiting = libState.pollArea[1];
            if (waiting == 1 || waiting == 2) return true;
        }
        Platform_Sleep(POLL_PAUSE_MS);
        if (Platform_GetTickCount() - libState.sendTick >= POLL_BUDGET_MS) return false;
    }
}

int32_t ReadReply(PlatformHandle handle) {
    const uint8_t waiting = libState.pollArea[1];
    const uint16_t size = GetBig16(libState.pollArea + 2);
    std::memset(libState.readArea, 0, CLEARED_SPAN);
    PutSetupBlock(libState.readArea, REQUEST_VENDOR_IN, REQUEST_READ, waiting,
                  static_cast<uint16_t>(2 * waiting + size + 4));
    return Usb_ControlIn(handle, libState.readArea, &libState.readLength, READ_AREA_SIZE);
}

// The reply checks, in their order; the first that fails decides.
int32_t JudgeReply(uint16_t sequence, void* replyData, uint32_t replyCapacity,
                   uint32_t* replyLengthOut) {
    const uint8_t* reply = libState.readArea;
    if (reply[0] != 1) return TRANSACT_BAD_REPLY;
    const uint16_t flagAndSequence = GetBig16(reply + 6);
    if ((flagAndSequence & REPLY_FLAG) == 0) return TRANSACT_BAD_REPLY;
    if ((flagAndSequence & SEQUENCE_MASK) != sequence) return TRANSACT_BAD_REPLY;
    const uint8_t replyClass = reply[8] >> 4;
    if (replyClass == CLASS_ACK) return TRANSACT_OK;
    if (replyClass != CLASS_DATA) return TRANSACT_FAILED;
    const uint16_t total = GetBig16(reply + 4);
    const uint16_t dataLength = GetBig16(reply + 10);
    if (dataLength != static_cast<uint16_t>(total - 8)) return TRANSACT_BAD_REPLY;
    // Data the read did not bring, or more than the caller's area takes, would
    // be read or written outside an area: such a reply is refused as malformed.
    // A reply without data needs no bytes after its head: one cut short of the
    // head's last bytes (which the cleared area then shows as zero) is good.
    if (dataLength != 0 && REPLY_HEAD_SIZE + dataLength > libState.readLength) return TRANSACT_BAD_REPLY;
    if (dataLength > replyCapacity) return TRANSACT_BAD_REPLY;
    if (replyLengthOut != nullptr) *replyLengthOut = dataLength;
    if (dataLength != 0) std::memcpy(replyData, reply + REPLY_HEAD_SIZE, dataLength);
    return TRANSACT_OK;
}

int32_t RunTransaction(PlatformHandle handle, uint32_t command, const void* payload,
                       uint32_t payloadLength, void* replyData, uint32_t replyCapacity,
                       uint32_t* replyLengthOut) {
    ++libState.sequenceCounter;
    const uint16_t sequence = libState.sequenceCounter & SEQUENCE_MASK;
    BuildCommandPacket(sequence, command, payload, payloadLength);

    libState.sendLength = payloadLength + COMMAND_PACKET_HEAD + SEND_TRAILER;
    if (Usb_ControlOut(handle, libState.sendPacket, &libState.sendLength) != 0)
        return TRANSACT_FAILED;
    libState.sendTick = Platform_GetTickCount();

    if (!PollForReply(handle)) return TRANSACT_FAILED;
    Platform_Sleep(POLL_PAUSE_MS);
    if (ReadReply(handle) != 0) return TRANSACT_FAILED;
    return JudgeReply(sequence, replyData, replyCapacity, replyLengthOut);
}

}  // namespace

int32_t P2K_TransactInto(PlatformHandle handle, uint32_t command, const void* payload,
                         uint32_t payloadLength, void* replyData, uint32_t replyCapacity,
                         uint32_t* replyLengthOut) {
    // A payload the packet area cannot hold is refused before anything is used up.
    if (payloadLength > MAX_PAYLOAD) return TRANSACT_FAILED;
    // A handle the watcher has retired (its phone has gone) is not used.
    if (!Link_BeginUse(handle)) return TRANSACT_FAILED;
    const int32_t result =
        RunTransaction(handle, command, payload, payloadLength, replyData, replyCapacity, replyLengthOut);
    Link_EndUse();
    return result;
}

int32_t P2K_Transact(PlatformHandle handle, uint32_t command, const void* payload,
                     uint32_t payloadLength, void* replyData, uint32_t* replyLengthOut) {
    return P2K_TransactInto(handle, command, payload, payloadLength, replyData, MAX_REPLY_DATA,
                            replyLengthOut);
}

extern "C" CORVANE_API int32_t CORVANE_CALL P2K_SendCMD(uint32_t command, const void* payload,
                                                        uint32_t payloadLength, void* replyData,
                                                        uint32_t* replyLength) {
    // An application that passes no reply area gets replies with data refused
    // as undeliverable rather than a write through a null pointer.
    const uint32_t capacity = replyData != nullptr ? MAX_REPLY_DATA : 0;
    return P2K_TransactInto(libState.deviceHandle, command, payload, payloadLength, replyData,
                            capacity, replyLength);
}
