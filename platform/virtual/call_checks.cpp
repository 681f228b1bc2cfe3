// The virtual PC's strictness: every platform call is compared with what the
// library must pass on Windows (control codes, request layouts and sizes,
// time-outs, the flags, access, sharing and disposition of every open, the
// registry's arguments), and each deviation is kept as a protocol violation.
// The PC still carries the call out as Windows would: a check never changes
// what the library sees.
#include "platform/virtual/pc_internals.h"

namespace vpc {

namespace {

// What the library hands the phone maker's driver.
constexpr uint32_t CONTROL_OUT_OUTPUT_SIZE = 5;
// A control-in request must offer exactly 4101 output bytes and pass 9 input bytes: the 8-byte
// setup block and one byte that must be zero.
constexpr uint32_t CONTROL_IN_OUTPUT_SIZE = 4101;
constexpr uint32_t CONTROL_IN_INPUT_LENGTH = 9;
// The string request's input is the selector read little-endian from 2 bytes, so the bytes are
// 0x02 then 0x01. It must offer 261 output bytes.
constexpr uint32_t STRING_INPUT_LENGTH = 2;
constexpr uint32_t STRING_OUTPUT_SIZE = 261;
constexpr uint16_t STRING_SELECTOR = 0x0102;
// Each request's expected wait. It is stored per event in requestTimeouts_ when the request is
// checked and compared by checkWait.
constexpr uint32_t CONTROL_OUT_TIMEOUT_MS = 10000;
constexpr uint32_t CONTROL_IN_TIMEOUT_MS = 40000;
constexpr uint32_t STRING_TIMEOUT_MS = 5000;
// A request given up and cancelled is waited for once more, this long, and a
// request that the library then still finds out is looked at without waiting.
constexpr uint32_t CANCEL_SETTLE_TIMEOUT_MS = 1000;
// A look at a request's event that does not wait at all.
constexpr uint32_t STRAY_LOOK_MS = 0;
constexpr uint32_t SETUP_SIZE = 8;
constexpr uint8_t DIRECTION_IN = 0x80;
constexpr uint8_t REQUEST_TYPE_COMMAND = 0x41;    // vendor, interface: the transaction's send
constexpr uint8_t REQUEST_TYPE_AT_MODE = 0x40;    // vendor, device: the modem-mode request
constexpr uint32_t COMMAND_TRAILER = 2;           // bytes handed over after the command packet
constexpr uint32_t AT_MODE_TRAILER = 1;           // after the modem-mode request's setup block
// The trailer bytes after a control-out packet are checked for zero only below this offset.
constexpr uint32_t CLEARED_SEND_SPAN = 4096;      // the bytes the send area is cleared over

// The opens the library makes, as (access, sharing, disposition, flags, template).
constexpr uint32_t READ_WRITE = 0xC0000000u;
// Equal to PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE (1 | 2).
constexpr uint32_t SHARE_READ_WRITE = 3;
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t NO_BUFFERING = 0x20000000u;
constexpr uint32_t ERROR_FILE_EXISTS = 80;

// One accepted combination of CreateFile arguments; `what` names it in the violation text.
struct OpenShape {
    const char* what;
    uint32_t access, share, disposition, flags;
    PlatformHandle templateFile;
};
constexpr OpenShape PHONE_OPEN{"the phone's interface", READ_WRITE, SHARE_READ_WRITE, OPEN_EXISTING, 0, 0};
constexpr OpenShape DISK_OPEN{"a disk", READ_WRITE, SHARE_READ_WRITE, OPEN_EXISTING, NO_BUFFERING, 0};
// Unlike the phone and disk opens, whose template is 0, the port is opened unshared, with
// CREATE_NEW, and with PLATFORM_NO_HANDLE as the template.
constexpr OpenShape PORT_OPEN{"the modem's port", READ_WRITE, 0, CREATE_NEW, 0, PLATFORM_NO_HANDLE};
// After a CREATE_NEW refused because the port exists, the same port as existing.
constexpr OpenShape PORT_REOPEN{"the modem's port again", READ_WRITE, 0, OPEN_EXISTING, 0, PLATFORM_NO_HANDLE};

// Equal to PLATFORM_DIGCF_PRESENT | PLATFORM_DIGCF_DEVICEINTERFACE (0x02 | 0x10).
constexpr uint32_t PRESENT_INTERFACES = 0x12;
constexpr uint32_t GMEM_ZEROINIT = 0x40;
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t PORT_NAME_SIZE = 256;
constexpr uint32_t KEY_NOTIFY_FILTER = 5;  // names and values set
constexpr uint32_t MODE_COMMAND_LENGTH = 11;
// The only pause lengths checkSleep accepts.
constexpr uint32_t LIBRARY_PAUSES_MS[] = {1, 1000, 5000};

// The disk switch request's fixed values.
constexpr uint8_t SCSI_CDB[12] = {0xD6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0};
constexpr uint8_t SCSI_CDB_LENGTH = 12;
constexpr uint8_t SCSI_DATA_IN = 1;
constexpr uint32_t SCSI_TIMEOUT_S = 25;

// Uppercase hex with a 0x prefix; Hex(255) gives "0xFF". The 24 characters hold "0x", up to 16
// digits and the NUL.
std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// All five fields must be equal; no field acts as a wildcard.
bool Matches(const OpenShape& s, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
             PlatformHandle templateFile) {
    return s.access == access && s.share == share && s.disposition == disposition && s.flags == flags &&
           s.templateFile == templateFile;
}

// at[0] is the low byte; the bytes 0x02, 0x01 give 0x0102.
uint16_t Little16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

// A long-running PC (the virtual library's) keeps the first violations only.
constexpr size_t VIOLATIONS_KEPT = 100;

// Takes no lock of its own, while the readers below take mutex_. Past 100 kept texts, later
// violations only raise violationsDropped_, and their text is lost.
void VirtualPc::violation(const std::string& what) {
    if (violations_.size() < VIOLATIONS_KEPT)
        violations_.push_back(what);
    else
        ++violationsDropped_;
}

std::vector<std::string> VirtualPc::violations() {
    Lock lk(mutex_);
    return violations_;
}

// Frees room for new texts but leaves violationsDropped_ as it is.
void VirtualPc::clearViolations() {
    Lock lk(mutex_);
    violations_.clear();
}

// The disk code is checked first because it needs no overlapped record. An unknown code ends the
// check after one violation. A phone request without an overlapped record records no timeout, so
// its later wait is reported as a wait on an event no request uses.
void VirtualPc::checkDriverRequest(uint32_t code, const uint8_t* input, uint32_t inputLength, const void* output,
                                   uint32_t outputSize, const uint32_t* bytesReturned,
                                   const PlatformOverlapped* overlapped) {
    if (code == PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        checkDiskRequest(input, inputLength, output, outputSize, overlapped);
        return;
    }
    if (code != IOCTL_CONTROL && code != IOCTL_STRING) {
        violation("DeviceIoControl with control code " + Hex(code));
        return;
    }
    if (overlapped == nullptr) {
        violation("a request to the phone's driver without its overlapped record");
        return;
    }
    // The event must be an open event handle that is not yet signalled. An already signalled event
    // would let the wait end before the request completes.
    HandleEntry* event = entry(overlapped->event, HandleKind::Event);
    if (event == nullptr)
        violation("a request to the phone's driver whose record names no open event");
    else if (event->event->signalled)
        violation("a request to the phone's driver whose event is already signalled");
    if (code == IOCTL_STRING) {
        if (inputLength != STRING_INPUT_LENGTH || input == nullptr || Little16(input) != STRING_SELECTOR)
            violation("the interface string request's input is not the selector 0x0102 in 2 bytes");
        if (outputSize != STRING_OUTPUT_SIZE) violation("the interface string request offers " +
                                                        std::to_string(outputSize) + " output bytes");
        if (bytesReturned == nullptr) violation("the interface string request has no bytes-returned variable");
        // Keyed by event: a second request on the same event replaces the first one's expected
        // timeout.
        requestTimeouts_[overlapped->event] = STRING_TIMEOUT_MS;
        return;
    }
    checkControlRequest(input, inputLength, outputSize, bytesReturned);
    // The direction comes from bit 0x80 of the first setup byte. A request shorter than the setup
    // block counts as control-out and expects 10000 ms.
    const bool in = input != nullptr && inputLength >= SETUP_SIZE && (input[0] & DIRECTION_IN) != 0;
    requestTimeouts_[overlapped->event] = in ? CONTROL_IN_TIMEOUT_MS : CONTROL_OUT_TIMEOUT_MS;
}

void VirtualPc::checkControlRequest(const uint8_t* input, uint32_t inputLength, uint32_t outputSize,
                                    const uint32_t* bytesReturned) {
    // Without a full setup block no field can be read, so this is the only violation reported.
    if (input == nullptr || inputLength < SETUP_SIZE) {
        violation("a control request of " + std::to_string(inputLength) + " bytes, shorter than its setup block");
        return;
    }
    // Control requests must pass no bytes-returned variable, while the string request must pass
    // one.
    if (bytesReturned != nullptr) violation("a control request with a bytes-returned variable");
    if (input[0] & DIRECTION_IN) {
        // The byte after the setup block is read only once the length is known to be 9, so the
        // check never reads past the input.
        if (inputLength != CONTROL_IN_INPUT_LENGTH)
            violation("a control-in request of " + std::to_string(inputLength) + " input bytes, not 9");
        else if (input[SETUP_SIZE] != 0)
            violation("a control-in request whose byte after the setup block is " + Hex(input[SETUP_SIZE]));
        if (outputSize != CONTROL_IN_OUTPUT_SIZE)
            violation("a control-in request offering " + std::to_string(outputSize) + " output bytes");
        return;
    }
    if (outputSize != CONTROL_OUT_OUTPUT_SIZE)
        violation("a control-out request offering " + std::to_string(outputSize) + " output bytes");
    // The packet is the setup block plus the length word in bytes 6 and 7. For example, a length
    // word of 3 gives an 11-byte packet: 13 input bytes for a command (0x41) and 12 for the
    // modem-mode request (0x40).
    const uint32_t packet = SETUP_SIZE + Little16(input + 6);
    const uint32_t trailer = input[0] == REQUEST_TYPE_AT_MODE ? AT_MODE_TRAILER : COMMAND_TRAILER;
    // Other request types skip the length and trailer checks; their output size has already been
    // checked above.
    if (input[0] != REQUEST_TYPE_COMMAND && input[0] != REQUEST_TYPE_AT_MODE) return;  // the device judges it
    if (inputLength != packet + trailer) {
        violation("a control-out request of " + std::to_string(inputLength) + " bytes for a " +
                  std::to_string(packet) + "-byte packet (expected " + std::to_string(packet + trailer) + ")");
        return;
    }
    // Only the first non-zero trailer byte is reported.
    for (uint32_t at = packet; at < inputLength && at < CLEARED_SEND_SPAN; ++at)
        if (input[at] != 0) {
            violation("a control-out request whose byte " + std::to_string(at) + " after the packet is " +
                      Hex(input[at]));
            return;
        }
}

void VirtualPc::checkDiskRequest(const uint8_t* input, uint32_t inputLength, const void* output,
                                 uint32_t outputSize, const PlatformOverlapped* overlapped) {
    // 44 bytes where pointers have 32 bits (see the static_assert in platform.h).
    constexpr uint32_t size = sizeof(PlatformScsiPassThroughDirect);
    if (overlapped != nullptr) violation("the disk switch request made overlapped");
    // The block must be one buffer passed as both input and output. After a mismatch, its fields
    // are still compared whenever at least a full block can be read.
    if (input == nullptr || inputLength != size || outputSize != size || output != input) {
        violation("the disk switch request is not one " + std::to_string(size) +
                  "-byte block given as input and output");
        if (input == nullptr || inputLength < size) return;
    }
    // Copied into a local block, so its fields are read without depending on the input buffer's
    // alignment.
    PlatformScsiPassThroughDirect block;
    std::memcpy(&block, input, size);
    const bool fixedFields = block.length == size && block.scsiStatus == 0 && block.pathId == 0 &&
                             block.targetId == 0 && block.lun == 0 && block.cdbLength == SCSI_CDB_LENGTH &&
                             block.senseInfoLength == 0 && block.dataIn == SCSI_DATA_IN &&
                             block.dataTransferLength == 0 && block.timeOutValue == SCSI_TIMEOUT_S &&
                             block.dataBuffer == nullptr && block.senseInfoOffset == 0;
    // The 12 fixed CDB bytes are padded with zeros to the field's 16, so CDB bytes 12 to 15 must
    // also be zero.
    uint8_t cdb[16] = {};
    std::memcpy(cdb, SCSI_CDB, sizeof SCSI_CDB);
    if (!fixedFields || std::memcmp(block.cdb, cdb, sizeof cdb) != 0)
        violation("the disk switch request's block differs from its fixed values");
}

// Events being drained after a cancel are not checked. An event with no recorded timeout may be
// waited on only after a cancel, and only for 1000 or 0 ms. A recorded timeout is used up by the
// first wait, so a second wait needs a new request.
void VirtualPc::checkWait(PlatformHandle event, uint32_t timeoutMs) {
    if (drainingEvents_.count(event) != 0) return;  // after a cancel: how long to wait for it is the library's
    auto it = requestTimeouts_.find(event);
    if (it == requestTimeouts_.end()) {
        if (cancelledRequestEvents_.count(event) == 0)
            violation("a wait on an event that no driver request uses");
        else if (timeoutMs != CANCEL_SETTLE_TIMEOUT_MS && timeoutMs != STRAY_LOOK_MS)
            violation("a cancelled request waited for " + std::to_string(timeoutMs) + " ms");
        return;
    }
    if (it->second != timeoutMs)
        violation("a driver request waited for " + std::to_string(timeoutMs) + " ms, not " +
                  std::to_string(it->second));
    requestTimeouts_.erase(it);
    // Remembered per thread so that a following cancel on that thread can be tied to this
    // request's event.
    lastWaitedEvent_[currentThreadNumber()] = event;
}

// A cancel on a request's handle after its wait: its event may be waited on
// for the request's completion.
void VirtualPc::noteCancel() {
    // Ties the cancel to the calling thread's last waited event, as CancelIo acts on the calling
    // thread's requests. The entry stays, so a later cancel by the same thread marks the same
    // event again.
    auto it = lastWaitedEvent_.find(currentThreadNumber());
    if (it != lastWaitedEvent_.end()) cancelledRequestEvents_.insert(it->second);
}

void VirtualPc::noteClose(PlatformHandle handle) {
    // Forgets the closed handle everywhere it is remembered, so a later handle with the same value
    // starts with no cancelled request.
    cancelledRequestEvents_.erase(handle);
    for (auto it = lastWaitedEvent_.begin(); it != lastWaitedEvent_.end();)
        it = it->second == handle ? lastWaitedEvent_.erase(it) : std::next(it);
}

void VirtualPc::checkCreateFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags, PlatformHandle templateFile) {
    const OpenShape* expected = nullptr;
    // An interface path expects the disk shape when its class is kDiskInterfaceClass, and the
    // phone shape otherwise. A port expects the reopen shape only for OPEN_EXISTING on the path
    // whose CREATE_NEW was just refused as existing.
    if (Interface* iface = findInterface(path))
        expected = std::memcmp(&iface->cls, &kDiskInterfaceClass, sizeof iface->cls) == 0 ? &DISK_OPEN : &PHONE_OPEN;
    else if (findPort(PortName(path)) != nullptr)
        expected = disposition == OPEN_EXISTING && SameText(refusedAsExisting_, path) ? &PORT_REOPEN : &PORT_OPEN;
    if (expected != nullptr) {
        if (!Matches(*expected, access, share, disposition, flags, templateFile))
            violation("CreateFile of " + std::string(expected->what) + " with access " + Hex(access) + ", sharing " +
                      Hex(share) + ", disposition " + std::to_string(disposition) + ", flags " + Hex(flags) +
                      ", template " + Hex(templateFile));
        return;
    }
    // Nothing by that name: the open has one of the library's shapes all the same.
    const bool reopen = SameText(refusedAsExisting_, path);
    for (const OpenShape* shape : {&PHONE_OPEN, &DISK_OPEN, &PORT_OPEN, &PORT_REOPEN})
        if (Matches(*shape, access, share, disposition, flags, templateFile) && (shape != &PORT_REOPEN || reopen))
            return;
    violation("CreateFile of " + path + " in none of the library's ways of opening");
}

void VirtualPc::noteCreateFileOutcome(const std::string& path, uint32_t disposition, PlatformHandle result,
                                      uint32_t error) {
    // Only the latest open is remembered: any other outcome clears the path. For example, a
    // CREATE_NEW on a port refused with error 80 stores its path, and an OPEN_EXISTING of that
    // path right after matches PORT_REOPEN.
    const bool refusedAsExisting =
        disposition == CREATE_NEW && result == PLATFORM_NO_HANDLE && error == ERROR_FILE_EXISTS;
    refusedAsExisting_ = refusedAsExisting ? path : std::string();
}

void VirtualPc::checkSleep(uint32_t ms) {
    for (uint32_t pause : LIBRARY_PAUSES_MS)
        if (ms == pause) return;
    violation("a pause of " + std::to_string(ms) + " ms");
}

void VirtualPc::checkDetailCall(const std::string& path, const PlatformInterfaceDetail* record, uint32_t size,
                                const uint32_t* requiredSize) {
    // A size query must pass size 0 and a size variable.
    if (record == nullptr) {
        if (size != 0 || requiredSize == nullptr)
            violation("an interface detail size query with size " + std::to_string(size) +
                      (requiredSize ? "" : " and no size variable"));
        return;
    }
    if (requiredSize != nullptr) violation("an interface detail read with a size variable");
    // A read must pass the size that an earlier query reported for this path, whenever
    // reportedDetailSizes_ holds one.
    auto reported = reportedDetailSizes_.find(path);
    if (reported != reportedDetailSizes_.end() && reported->second != size)
        violation("an interface detail read of " + std::to_string(size) + " bytes where the query reported " +
                  std::to_string(reported->second));
}

void VirtualPc::checkClassFlags(uint32_t flags) {
    if (flags != PRESENT_INTERFACES) violation("an interface list asked for with flags " + Hex(flags));
}

void VirtualPc::checkGlobalAlloc(uint32_t flags) {
    if (flags != GMEM_ZEROINIT) violation("a record allocated with flags " + Hex(flags));
}

void VirtualPc::checkRegOpen(PlatformHandle root, uint32_t access) {
    // Only HKEY_LOCAL_MACHINE, opened with KEY_READ, is accepted.
    if (root != PLATFORM_HKEY_LOCAL_MACHINE || access != KEY_READ)
        violation("a key opened under " + Hex(root) + " with access " + Hex(access));
}

void VirtualPc::checkRegQuery(const uint8_t* data, const uint32_t* size) {
    // The null checks come first, so *size is read only when size points somewhere.
    if (data == nullptr || size == nullptr || *size != PORT_NAME_SIZE)
        violation("the serial device map read without a 256-byte area");
}

void VirtualPc::checkRegNotify(bool subtree, uint32_t filter, PlatformHandle event, bool asynchronous) {
    // The only accepted form is a synchronous wait over the subtree, with filter 5 (changed names
    // and set values) and no event.
    if (!subtree || filter != KEY_NOTIFY_FILTER || event != 0 || asynchronous)
        violation("a key change wait with subtree " + std::to_string(subtree) + ", filter " + Hex(filter) +
                  ", event " + Hex(event) + ", asynchronous " + std::to_string(asynchronous));
}

void VirtualPc::checkWrite(uint32_t length) {
    // Each port write must be 11 bytes long.
    if (length != MODE_COMMAND_LENGTH) violation("a port write of " + std::to_string(length) + " bytes");
}

void VirtualPc::checkThread(void* parameter) {
    // A thread must be started with a null parameter.
    if (parameter != nullptr) violation("a thread started with a parameter");
}

}  // namespace vpc
