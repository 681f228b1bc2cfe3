#include "link/capture_writer.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "link/usb_requests.h"

namespace {

// pcapng: a section header, one interface of the usbmon link type, then one
// enhanced packet block per record. Every number is little-endian, as the
// section header's byte-order magic says; usbmon's own header is in the
// capturing machine's order, and readers take it to be the section's.
constexpr uint32_t SECTION_HEADER_BLOCK = 0x0A0D0D0A;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint32_t INTERFACE_DESCRIPTION_BLOCK = 1;
constexpr uint32_t ENHANCED_PACKET_BLOCK = 6;
constexpr uint32_t LINKTYPE_USB_LINUX_MMAPPED = 220;
constexpr uint32_t SNAPSHOT_LENGTH = 0x40000;
constexpr uint32_t PACKET_BLOCK_HEAD = 28;
constexpr uint32_t BLOCK_TRAILER = 4;

// usbmon's binary record (struct mon_bin_hdr with its trailing fields: 64 bytes).
constexpr uint32_t USBMON_HEADER_SIZE = 64;
constexpr uint8_t EVENT_SUBMISSION = 'S';
constexpr uint8_t EVENT_COMPLETION = 'C';
constexpr uint8_t TRANSFER_CONTROL = 2;
constexpr uint8_t ENDPOINT_IN = 0x80;
// The library does not learn where the phone sits; the records name one bus
// and device throughout.
constexpr uint16_t BUS_NUMBER = 1;
constexpr uint8_t DEVICE_NUMBER = 2;
constexpr uint8_t SETUP_PRESENT = 0;
constexpr uint8_t SETUP_ABSENT = '-';
constexpr uint8_t DATA_PRESENT = 0;
constexpr uint8_t DATA_IN_NOT_YET = '<';   // an IN submission carries no data
constexpr uint8_t DATA_OUT_ALREADY = '>';  // an OUT completion carries none either
constexpr uint32_t URB_DIR_IN = 0x200;
constexpr uint64_t US_PER_SECOND = 1000000;

constexpr uint32_t SETUP_SIZE = 8;
constexpr uint8_t REQUEST_TYPE_IN = 0x80;

// The interface-string request, shown as GET_DESCRIPTOR(STRING) with the low
// byte of the selector as the string's index, English (US), 255 bytes at most.
constexpr uint8_t GET_DESCRIPTOR = 6;
constexpr uint8_t STRING_DESCRIPTOR = 3;
constexpr uint16_t LANGUAGE_ENGLISH_US = 0x0409;
constexpr uint16_t STRING_DESCRIPTOR_MAX = 255;
constexpr uint32_t STRING_COUNT_SIZE = 4;

CaptureState& State() { return libState.capture; }

void PutLittle32(uint8_t* at, uint32_t value) {
    PutLittle16(at, value);
    PutLittle16(at + 2, value >> 16);
}

void PutLittle64(uint8_t* at, uint64_t value) {
    PutLittle32(at, static_cast<uint32_t>(value));
    PutLittle32(at + 4, static_cast<uint32_t>(value >> 32));
}

uint16_t SetupLength(const uint8_t* setup) { return static_cast<uint16_t>(setup[6] | setup[7] << 8); }
bool SetupIsIn(const uint8_t* setup) { return (setup[0] & REQUEST_TYPE_IN) != 0; }

// A write that fails ends the capture for the life of the process, reported once.
void StopCapture(const char* why) {
    CaptureState& state = State();
    char message[CAPTURE_PATH_SIZE + 96];
    Platform_FormatText(message, why, state.path);
    Platform_DebugMessage(message);
    if (state.file != PLATFORM_NO_HANDLE) Platform_CloseAppendFile(state.file);
    state.file = PLATFORM_NO_HANDLE;
    state.mode = CAPTURE_OFF;
}

void Append(const uint8_t* bytes, uint32_t length) {
    if (!Platform_AppendToFile(State().file, bytes, length))
        StopCapture("corvane: capture stopped: cannot write to %s");
}

// A new section: each process that captures starts one, so that a file that
// already holds captures gets this one after them.
void AppendSectionStart() {
    uint8_t* block = State().block;
    constexpr uint32_t SECTION_SIZE = 28;
    PutLittle32(block, SECTION_HEADER_BLOCK);
    PutLittle32(block + 4, SECTION_SIZE);
    PutLittle32(block + 8, BYTE_ORDER_MAGIC);
    PutLittle16(block + 12, 1);   // version 1.0
    PutLittle16(block + 14, 0);
    PutLittle64(block + 16, ~0ull);  // section length not given
    PutLittle32(block + 24, SECTION_SIZE);
    constexpr uint32_t INTERFACE_SIZE = 20;
    uint8_t* interface = block + SECTION_SIZE;
    PutLittle32(interface, INTERFACE_DESCRIPTION_BLOCK);
    PutLittle32(interface + 4, INTERFACE_SIZE);
    PutLittle16(interface + 8, LINKTYPE_USB_LINUX_MMAPPED);
    PutLittle16(interface + 10, 0);
    PutLittle32(interface + 12, SNAPSHOT_LENGTH);
    PutLittle32(interface + 16, INTERFACE_SIZE);
    Append(block, SECTION_SIZE + INTERFACE_SIZE);
}

// Looks at the environment once, at the first request of the process.
void Decide() {
    CaptureState& state = State();
    state.mode = CAPTURE_OFF;
    const uint32_t length = Platform_GetEnvironment(CAPTURE_VARIABLE, state.path, CAPTURE_PATH_SIZE);
    if (length == 0) return;
    if (length >= CAPTURE_PATH_SIZE) {
        // Told once like any other path that cannot be opened, never silently ignored.
        Platform_DebugMessage("corvane: not capturing: the path CORVANE_CAPTURE names is too long");
        return;
    }
    state.file = Platform_OpenAppendFile(state.path);
    if (state.file == PLATFORM_NO_HANDLE) {
        StopCapture("corvane: not capturing: cannot open %s for writing");
        return;
    }
    state.mode = CAPTURE_ON;
    AppendSectionStart();
}

struct Record {
    uint8_t event;
    bool in;
    bool withSetup;
    int32_t status;
    uint32_t urbLength;  // the transfer's length: asked for, or transferred
    const uint8_t* data;
    uint32_t dataLength;
    const uint8_t* dataTail;  // a second piece of data after the first (or null)
    uint32_t tailLength;
};

void AppendRecord(const Record& record) {
    CaptureState& state = State();
    uint8_t* block = state.block;
    const uint32_t dataLength = record.dataLength + record.tailLength;
    const uint32_t captured = USBMON_HEADER_SIZE + dataLength;
    const uint32_t padded = (captured + 3) & ~3u;
    const uint32_t total = PACKET_BLOCK_HEAD + padded + BLOCK_TRAILER;
    const uint64_t now = Platform_GetSystemTimeUs();

    PutLittle32(block, ENHANCED_PACKET_BLOCK);
    PutLittle32(block + 4, total);
    PutLittle32(block + 8, 0);  // the one interface
    PutLittle32(block + 12, static_cast<uint32_t>(now >> 32));
    PutLittle32(block + 16, static_cast<uint32_t>(now));
    PutLittle32(block + 20, captured);
    PutLittle32(block + 24, captured);

    uint8_t* header = block + PACKET_BLOCK_HEAD;
    std::memset(header, 0, USBMON_HEADER_SIZE);
    PutLittle64(header, state.requestId);
    header[8] = record.event;
    header[9] = TRANSFER_CONTROL;
    header[10] = record.in ? ENDPOINT_IN : 0;
    header[11] = DEVICE_NUMBER;
    PutLittle16(header + 12, BUS_NUMBER);
    header[14] = record.withSetup ? SETUP_PRESENT : SETUP_ABSENT;
    header[15] = dataLength > 0 ? DATA_PRESENT
                 : record.event == EVENT_SUBMISSION && record.in   ? DATA_IN_NOT_YET
                 : record.event == EVENT_COMPLETION && !record.in  ? DATA_OUT_ALREADY
                                                                   : DATA_PRESENT;
    PutLittle64(header + 16, now / US_PER_SECOND);
    PutLittle32(header + 24, static_cast<uint32_t>(now % US_PER_SECOND));
    PutLittle32(header + 28, static_cast<uint32_t>(record.status));
    PutLittle32(header + 32, record.urbLength);
    PutLittle32(header + 36, dataLength);
    if (record.withSetup) std::memcpy(header + 40, state.setup, SETUP_SIZE);
    PutLittle32(header + 56, record.in ? URB_DIR_IN : 0);

    uint8_t* data = header + USBMON_HEADER_SIZE;
    if (record.dataLength > 0) std::memcpy(data, record.data, record.dataLength);
    if (record.tailLength > 0) std::memcpy(data + record.dataLength, record.dataTail, record.tailLength);
    std::memset(data + dataLength, 0, padded - captured);
    PutLittle32(block + total - BLOCK_TRAILER, total);
    Append(block, total);
}

constexpr uint32_t MAX_CAPTURED_DATA =
    CAPTURE_BLOCK_SIZE - PACKET_BLOCK_HEAD - USBMON_HEADER_SIZE - BLOCK_TRAILER - 3;

// The setup block of the string request as the standard request.
void SetStringRequestSetup(const void* input, uint32_t inputLength) {
    uint8_t* setup = State().setup;
    const uint8_t index = inputLength > 0 ? static_cast<const uint8_t*>(input)[0] : 0;
    setup[0] = REQUEST_TYPE_IN;
    setup[1] = GET_DESCRIPTOR;
    setup[2] = index;
    setup[3] = STRING_DESCRIPTOR;
    PutLittle16(setup + 4, LANGUAGE_ENGLISH_US);
    PutLittle16(setup + 6, STRING_DESCRIPTOR_MAX);
}

}  // namespace

void Capture_RequestSubmitted(uint32_t controlCode, const void* input, uint32_t inputLength) {
    CaptureState& state = State();
    if (state.mode == CAPTURE_UNDECIDED) Decide();
    if (state.mode != CAPTURE_ON) return;
    state.requestId = ++state.lastRequestId;
    state.controlCode = controlCode;
    Record record{EVENT_SUBMISSION, true, true, CAPTURE_IN_PROGRESS, 0, nullptr, 0, nullptr, 0};
    if (controlCode == IOCTL_P2K_INTERFACE_STRING) {
        SetStringRequestSetup(input, inputLength);
        record.urbLength = STRING_DESCRIPTOR_MAX;
        AppendRecord(record);
        return;
    }
    // A control request: the setup block, then (host to device) the data
    // stage, as far as the bytes handed to the driver reach.
    std::memset(state.setup, 0, SETUP_SIZE);
    const auto* bytes = static_cast<const uint8_t*>(input);
    std::memcpy(state.setup, bytes, std::min(inputLength, SETUP_SIZE));
    record.in = SetupIsIn(state.setup);
    record.urbLength = SetupLength(state.setup);
    if (!record.in && inputLength > SETUP_SIZE) {
        record.data = bytes + SETUP_SIZE;
        record.dataLength = std::min({inputLength - SETUP_SIZE, record.urbLength, MAX_CAPTURED_DATA});
    }
    AppendRecord(record);
}

void Capture_RequestEnded(int32_t status, const uint8_t* output, uint32_t count) {
    CaptureState& state = State();
    const bool isString = state.controlCode == IOCTL_P2K_INTERFACE_STRING;
    uint8_t descriptorHead[2];
    Record record{EVENT_COMPLETION, SetupIsIn(state.setup), false, status, 0, nullptr, 0, nullptr, 0};
    if (status == CAPTURE_DONE && record.in && count >= STRING_COUNT_SIZE) {
        if (isString) {
            // The driver's count and units become the descriptor's length,
            // type and units; only units the driver returned are taken.
            const uint32_t returned = std::min(count, STRING_OUTPUT_SIZE) - STRING_COUNT_SIZE;
            const uint32_t units = std::min({GetLittle32(output), returned / 2, (STRING_DESCRIPTOR_MAX - 2u) / 2});
            descriptorHead[0] = static_cast<uint8_t>(2 + 2 * units);
            descriptorHead[1] = STRING_DESCRIPTOR;
            record.data = descriptorHead;
            record.dataLength = 2;
            record.dataTail = output + STRING_COUNT_SIZE;
            record.tailLength = 2 * units;
        } else {
            // Control-in: the reply after the driver's 4-byte prefix.
            record.data = output + DRIVER_PREFIX_SIZE;
            record.dataLength = std::min({count, IO_OUTPUT_SIZE} ) - DRIVER_PREFIX_SIZE;
        }
        record.urbLength = record.dataLength + record.tailLength;
    } else if (status == CAPTURE_DONE && !record.in) {
        record.urbLength = SetupLength(state.setup);
    }
    AppendRecord(record);
}
