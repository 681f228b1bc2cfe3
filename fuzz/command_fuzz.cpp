// The command path under a scripted driver and phone: P2K_SendCMD with any
// command, payload length and reply area, the three control commands, and the
// phone coming, going, restarting and being found again, in any order.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "link/control_commands.h"
#include "link/transaction.h"
#include "phone/virtual_phone.h"
#include "watcher/watcher.h"

namespace {

// Each input runs at most 24 operations, and the loop in LLVMFuzzerTestOneInput also stops as soon
// as the input is used up.
constexpr int MAX_OPERATIONS = 24;
// Every GuardedArea is filled with this byte before the call, and the unchanged checks below are
// made against that starting state.
constexpr uint8_t AREA_FILL = 0xEE;
// Flag bits come from one input byte: bit 0 passes no reply area and bit 1 passes no length word,
// and with both set the call gets neither.
constexpr uint8_t NO_REPLY_AREA = 0x01;
constexpr uint8_t NO_LENGTH_WORD = 0x02;

// A payload length: mostly within what one reply can echo back, sometimes
// around the largest payload the packet area takes.
uint32_t PayloadLength(FuzzInput& in) {
    // One byte picks the range, and only the lower range spends a further word; for example,
    // choice 248 gives exactly MAX_PAYLOAD and 249 gives one byte too many.
    const uint8_t choice = in.byte();
    if (choice >= 240) return MAX_PAYLOAD - 8 + (choice - 240);
    // The result runs up to 63 bytes past MAX_REPLY_DATA, so it includes payloads longer than one
    // reply can hold.
    return in.word() % (MAX_REPLY_DATA + 64);
}

void SendCommand(FuzzRig& rig, uint32_t command) {
    FuzzInput& in = rig.input();
    const uint32_t length = PayloadLength(in);
    const uint8_t seed = in.byte();
    const uint8_t flags = in.byte();
    std::vector<uint8_t> payload(length);
    // The payload bytes (seed + i*7, wrapping at 256) come from one seed byte, so a long payload
    // costs no extra input.
    for (uint32_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(seed + i * 7);

    GuardedArea reply(MAX_REPLY_DATA, AREA_FILL);
    GuardedArea lengthWord(sizeof(uint32_t), AREA_FILL);
    void* replyArea = (flags & NO_REPLY_AREA) ? nullptr : reply.data();
    auto* replyLength = (flags & NO_LENGTH_WORD) ? nullptr : reinterpret_cast<uint32_t*>(lengthWord.data());

    // This count of sends is taken before the call, so the check below can prove that an oversize
    // payload never reached the driver.
    const uint64_t sendsBefore = rig.sends();
    const int32_t result = rig.timed("P2K_SendCMD", [&] {
        // A zero length passes a null pointer rather than the empty vector's data.
        return P2K_SendCMD(command, length ? payload.data() : nullptr, length, replyArea, replyLength);
    });
    FUZZ_CHECK(result == TRANSACT_OK || result == TRANSACT_BAD_REPLY || result == TRANSACT_FAILED,
               "P2K_SendCMD returned %d", result);
    FUZZ_CHECK(reply.guardsIntact() && lengthWord.guardsIntact(), "P2K_SendCMD wrote past the caller's areas");
    // A payload past MAX_PAYLOAD must be refused with TRANSACT_FAILED and with the send count
    // still at its snapshot.
    if (length > MAX_PAYLOAD) {
        FUZZ_CHECK(result == TRANSACT_FAILED && rig.sends() == sendsBefore,
                   "a payload of %u bytes was not refused before sending", length);
    }
    // Any result other than TRANSACT_OK must leave both areas exactly as they were filled.
    if (result != TRANSACT_OK) {
        FUZZ_CHECK(reply.unchanged() && lengthWord.unchanged(), "a failed P2K_SendCMD (%d) wrote the reply", result);
        return;
    }
    // An untouched length word only means something when one was passed; with no word (replyLength
    // null), reply data may have been written and nothing more can be checked here.
    if (lengthWord.unchanged()) {
        // An acknowledgement without data, or a data reply with no word to count it.
        if (replyLength != nullptr)
            FUZZ_CHECK(reply.unchanged(), "reply data written without its length");
        return;
    }
    const uint32_t copied = lengthWord.word();
    FUZZ_CHECK(copied <= MAX_REPLY_DATA, "a reply length of %u", copied);
    FUZZ_CHECK(replyArea != nullptr || copied == 0, "reply data of %u bytes accepted without an area", copied);
    // For example, copied = 10 requires every byte from offset 10 to the area's end to still hold
    // the fill.
    FUZZ_CHECK(reply.unchangedFrom(copied), "bytes written past the reply's %u", copied);
}

// The void command is wrapped in a lambda returning 0 so it can pass through rig.timed; afterwards
// libState.fsReplyLength must still fit MAX_REPLY_DATA.
void ControlCommand(FuzzRig& rig, void (*command)(), const char* name) {
    rig.timed(name, [&] {
        command();
        return 0;
    });
    FUZZ_CHECK(libState.fsReplyLength <= MAX_REPLY_DATA, "%s left a reply length of %u", name,
               libState.fsReplyLength);
}

void RunOperation(FuzzRig& rig, CommandOp op) {
    FuzzInput& in = rig.input();
    switch (op) {
        case OP_SEND_ECHO: SendCommand(rig, PHONE_CMD_ECHO); break;
        // The command here is in.word(), so this path only ever sends command values up to 0xFFFF.
        case OP_SEND_ANY: SendCommand(rig, in.word()); break;
        case OP_SUSPEND: ControlCommand(rig, P2K_Suspend, "P2K_Suspend"); break;
        case OP_RESTART: ControlCommand(rig, P2K_Restart, "P2K_Restart"); break;
        case OP_FLASH: ControlCommand(rig, Mode_SwitchToFlash, "Mode_SwitchToFlash"); break;
        case OP_WAIT: rig.phoneEvent(EVENT_WAIT); break;
        case OP_UNPLUG: rig.phoneEvent(EVENT_UNPLUG); break;
        case OP_PLUG: rig.phoneEvent(EVENT_PLUG); break;
        case OP_REDISCOVER: rig.phoneEvent(EVENT_REDISCOVER); break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    FuzzRig rig(in);
    // The sequence counter is seeded from input, so its sequence numbers can start anywhere,
    // including just below the 16-bit wrap.
    libState.sequenceCounter = in.word();
    rig.openPhone();
    for (int n = 0; n < MAX_OPERATIONS && !in.empty(); ++n) {
        // Before each operation the driver's behaviour is scripted from input, and after it
        // checkRequests runs, so each operation is checked on its own.
        rig.scriptInterfaces();
        RunOperation(rig, static_cast<CommandOp>(in.pick(OP_COUNT)));
        rig.checkRequests();
    }
    // The phone is closed before checkNothingLeft, so whatever that check finds was left by the
    // operations.
    rig.closePhone();
    rig.checkNothingLeft();
    return 0;
}
