// The phone's strictness: every control request that reaches it is compared
// with the protocol as it must be on the wire (the setup block of the command,
// the poll and the read, the command head, the modem-mode request), and every
// deviation is kept as a violation. The phone still answers as it would: a
// check never changes what the library sees.
#include <cstdio>

#include "phone/virtual_phone.h"

namespace {

constexpr uint8_t TYPE_VENDOR_OUT_INTERFACE = 0x41;
constexpr uint8_t TYPE_VENDOR_OUT_DEVICE = 0x40;
constexpr uint8_t TYPE_VENDOR_IN_INTERFACE = 0xC1;
constexpr uint8_t REQUEST_COMMAND = 0x02;
constexpr uint8_t REQUEST_AT_MODE = 0x01;
constexpr uint8_t REQUEST_POLL = 0x00;
constexpr uint8_t REQUEST_READ = 0x01;
constexpr uint16_t AT_MODE_INDEX = 1;
constexpr uint16_t POLL_LENGTH = 8;
constexpr size_t COMMAND_HEAD = 8;
constexpr uint8_t TOP_FOUR_BITS = 0xF0;

std::string SetupText(const vpc::ControlSetup& s) {
    char text[96];
    std::snprintf(text, sizeof text, "%02X %02X value %04X index %04X length %u", s.requestType, s.request, s.value,
                  s.index, s.length);
    return text;
}

}  // namespace

void VirtualPhone::violation(const std::string& what) { violations_.push_back(what); }

std::vector<std::string> VirtualPhone::violations() {
    std::lock_guard lk(mutex_);
    return violations_;
}

void VirtualPhone::clearViolations() {
    std::lock_guard lk(mutex_);
    violations_.clear();
}

void VirtualPhone::setCommandInterface(uint16_t number) {
    std::lock_guard lk(mutex_);
    commandInterface_ = number;
}

void VirtualPhone::checkControlOut(const vpc::ControlSetup& setup, const uint8_t* data, size_t length) {
    if (setup.requestType == TYPE_VENDOR_OUT_INTERFACE && setup.request == REQUEST_COMMAND) {
        checkCommand(setup, data, length);
        return;
    }
    if (setup.requestType == TYPE_VENDOR_OUT_DEVICE && setup.request == REQUEST_AT_MODE) {
        if (setup.value != 0 || setup.index != AT_MODE_INDEX || setup.length != 0)
            violation("modem-mode request " + SetupText(setup));
        return;
    }
    violation("unknown control-out request " + SetupText(setup));
}

void VirtualPhone::checkCommand(const vpc::ControlSetup& setup, const uint8_t* data, size_t length) {
    if (setup.value != 0 || setup.index != commandInterface_)
        violation("command packet with setup " + SetupText(setup));
    if (length != setup.length) violation("command packet whose data stage is shorter than its length field");
    if (length < COMMAND_HEAD) {
        violation("command packet without its 8-byte head");
        return;
    }
    if (data[0] & TOP_FOUR_BITS) violation("command sequence number with its top bits set: " + SetupText(setup));
    if (data[2] & TOP_FOUR_BITS) violation("command code with its top bits set");
    const uint16_t declared = static_cast<uint16_t>(data[4] << 8 | data[5]);
    if (declared != static_cast<uint16_t>(setup.length - COMMAND_HEAD))
        violation("command head declares " + std::to_string(declared) + " payload bytes in a packet of " +
                  std::to_string(setup.length));
    if (data[6] != 0 || data[7] != 0) violation("command head with its reserved bytes set");
}

void VirtualPhone::checkControlIn(const vpc::ControlSetup& setup) {
    if (setup.requestType != TYPE_VENDOR_IN_INTERFACE || setup.index != commandInterface_ ||
        (setup.request != REQUEST_POLL && setup.request != REQUEST_READ)) {
        violation("unknown control-in request " + SetupText(setup));
        return;
    }
    if (setup.request == REQUEST_READ) {
        checkRead(setup);
        return;
    }
    if (setup.value != 0 || setup.length != POLL_LENGTH) violation("poll request " + SetupText(setup));
}

// The read asks for the replies the last poll announced: wValue the count c,
// wLength 2c + s + 4 in 16 bits, and only after a poll that announced one or two.
void VirtualPhone::checkRead(const vpc::ControlSetup& setup) {
    const SeenPoll poll = seenPoll_;
    seenPoll_.pending = false;
    if (poll.unknown) return;
    if (!poll.pending) {
        violation("read request without a poll before it: " + SetupText(setup));
        return;
    }
    if (poll.count != 1 && poll.count != 2) {
        violation("read request after a poll that announced " + std::to_string(poll.count) + " replies");
        return;
    }
    const uint16_t length = static_cast<uint16_t>(2 * poll.count + poll.size + 4);
    if (setup.value != poll.count || setup.length != length)
        violation("read request " + SetupText(setup) + " after a poll that announced " +
                  std::to_string(poll.count) + " replies of " + std::to_string(poll.size) + " bytes");
}

// Bytes a short poll reply does not reach keep the request's: bRequest (0) at
// byte 1, wValue's bytes at 2 and 3.
void VirtualPhone::controlInDelivered(const vpc::ControlSetup& setup, const uint8_t* reply, size_t length) {
    std::lock_guard lk(mutex_);
    if (setup.requestType != TYPE_VENDOR_IN_INTERFACE || setup.request != REQUEST_POLL) return;
    const uint8_t request[4] = {setup.requestType, setup.request, static_cast<uint8_t>(setup.value),
                                static_cast<uint8_t>(setup.value >> 8)};
    if (reply == nullptr) {
        seenPoll_ = {.pending = true, .unknown = true};
        return;
    }
    auto at = [&](size_t i) { return i < length ? reply[i] : request[i]; };
    seenPoll_ = {.pending = true, .count = at(1), .size = static_cast<uint16_t>(at(2) << 8 | at(3))};
}
