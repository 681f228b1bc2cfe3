// The watcher's search under a scripted PC: interfaces of the phone's class
// with any interface string (and a driver that answers the string request with
// any count and units, late, or not at all), disks with and without "motorola"
// in their paths, a serial device map with any text, and failures of the PC's
// own calls. Each pass runs the disk switch, the port lookup, the mode command
// and discovery, as one watcher cycle does.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_rig.h"
#include "watcher/watcher.h"

namespace {

constexpr int FAULT_POINTS = static_cast<int>(vpc::FaultPoint::WriteFile) + 1;
constexpr uint32_t MAX_EXTRA_INTERFACES = 4;
constexpr uint32_t MAX_DISKS = 3;
constexpr uint32_t MAX_FAULTS = 4;
constexpr uint32_t MAX_PASSES = 3;
constexpr uint16_t COUNTER_SENTINEL = 0x5A5A;  // the field after comPortName

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// An interface string: the match text whole, cut, changed in one place, or
// followed by more; or units of the input's own.
std::u16string InterfaceString(FuzzInput& in) {
    std::u16string text = Widen(COMMAND_INTERFACE_TEXT);
    switch (in.pick(5)) {
        case 0: return text;
        case 1: return text.substr(0, in.pick(COMMAND_INTERFACE_TEXT_LENGTH));
        case 2: text[in.pick(COMMAND_INTERFACE_TEXT_LENGTH)] = static_cast<char16_t>(in.word()); return text;
        case 3: {
            const uint32_t extra = in.byte();
            for (uint32_t i = 0; i < extra; ++i) text.push_back(static_cast<char16_t>('a' + i % 26));
            return text;
        }
        default: {
            std::u16string units(in.byte(), u'\0');
            for (char16_t& unit : units) unit = static_cast<char16_t>(in.word());
            return units;
        }
    }
}

std::string InterfacePath(FuzzInput& in, int n) {
    std::string path = "\\\\?\\usb#vid_22b8&pid_49" + std::to_string(n) + "#fuzz#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}";
    // Now and then a device path far longer than the usual ones.
    if (in.pick(4) == 0) path += std::string(in.word() % 2048, 'p');
    return path;
}

std::string DiskPath(FuzzInput& in, int n) {
    static const char* kMakers[] = {"motorola", "MOTOROLA", "MoToRoLa", "motorol", "seagate"};
    return std::string("\\\\?\\usbstor#disk&ven_") + kMakers[in.pick(5)] + "&prod_" + std::to_string(n) +
           "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

void SetUpSerialMap(FuzzRig& rig) {
    FuzzInput& in = rig.input();
    std::string value;
    switch (in.pick(4)) {
        case 0: return;  // no USB modem listed
        case 1: value = "COM" + std::to_string(in.byte()); break;
        case 2: value = "COM" + std::string(in.word() % 600, '7'); break;  // longer than the name area
        default: {
            const std::vector<uint8_t> bytes = in.bytes(in.byte());
            value.assign(bytes.begin(), bytes.end());
        }
    }
    rig.pc().setRegistryString(vpc::VirtualPc::kSerialCommKey, SERIAL_MAP_VALUE, value);
    if (in.byte() & 1) {
        rig.pc().addSerialPort(value.c_str(), nullptr);  // the name as far as its first zero
        rig.pc().setPortHeldElsewhere(value.c_str(), in.byte() & 1);
    }
}

void InjectFaults(FuzzRig& rig) {
    FuzzInput& in = rig.input();
    const uint32_t faults = in.pick(MAX_FAULTS + 1);
    for (uint32_t i = 0; i < faults; ++i) {
        const auto point = static_cast<vpc::FaultPoint>(in.pick(FAULT_POINTS));
        const int times = static_cast<int>(in.pick(3)) + 1;
        // The error the failing call reports: a general failure, the size
        // query's "insufficient buffer", or "file exists" (a port that is there).
        static constexpr uint32_t kErrors[] = {31, PLATFORM_ERROR_INSUFFICIENT_BUFFER, PLATFORM_ERROR_FILE_EXISTS};
        const uint32_t error = kErrors[in.pick(3)];
        rig.pc().injectFault(point, {.times = times, .match = "", .error = error});
    }
}

void CheckPass(FuzzRig& rig, int32_t lookup, int32_t modeCommand) {
    FUZZ_CHECK(lookup == 0 || lookup == -1, "Watch_LookupComPort returned %d", lookup);
    FUZZ_CHECK(modeCommand == 0 || modeCommand == -1, "Watch_SendModeCommand returned %d", modeCommand);
    char name[COM_PORT_NAME_SIZE];
    ComPortName_Read(name);
    if (lookup == 0) FUZZ_CHECK(std::memcmp(name, "COM", 3) == 0, "a port name found that is not COM...");
    FUZZ_CHECK(libState.sequenceCounter == COUNTER_SENTINEL, "the port lookup wrote past comPortName");

    const int32_t link = libState.linkStatus;
    FUZZ_CHECK(link == 0 || link == 1, "linkStatus %d", link);
    if (link == 1) {
        FUZZ_CHECK(rig.pc().isOpen(libState.deviceHandle) &&
                       rig.pc().handleKind(libState.deviceHandle) == vpc::HandleKind::PhoneInterface,
                   "discovery published a handle that is not an open phone interface");
        FUZZ_CHECK(libState.phoneRecord != nullptr, "discovery published no record");
        FUZZ_CHECK(std::memcmp(libState.stringArea, COMMAND_INTERFACE_TEXT, COMMAND_INTERFACE_TEXT_LENGTH) == 0,
                   "an interface was taken whose string does not begin with the match text");
        FUZZ_CHECK(rig.pc().liveRecordCount() == 1, "%zu records live beside the phone's",
                   rig.pc().liveRecordCount() - 1);
    } else {
        FUZZ_CHECK(libState.deviceHandle == PLATFORM_NO_HANDLE && libState.phoneRecord == nullptr,
                   "discovery published a phone without setting linkStatus");
        FUZZ_CHECK(rig.pc().liveRecordCount() == 0, "%zu records left by a pass that found nothing",
                   rig.pc().liveRecordCount());
    }
    // What a pass opens it closes, but for the phone it publishes.
    FUZZ_CHECK(rig.pc().openHandleCount(vpc::HandleKind::PhoneInterface) == (link == 1 ? 1u : 0u),
               "%zu phone interfaces left open", rig.pc().openHandleCount(vpc::HandleKind::PhoneInterface));
    // A cancelled request the driver has not let go of keeps its event (and
    // its parked record) until it completes: those events may stay open.
    size_t strayEvents = 0;
    for (const IoRecord& record : libState.ioRecords) strayEvents += record.strayEvent != PLATFORM_NO_HANDLE;
    FUZZ_CHECK(rig.pc().openHandleCount(vpc::HandleKind::Event) == strayEvents, "%zu events left open",
               rig.pc().openHandleCount(vpc::HandleKind::Event));
    for (vpc::HandleKind kind : {vpc::HandleKind::InterfaceSet, vpc::HandleKind::Disk,
                                 vpc::HandleKind::SerialPort, vpc::HandleKind::Key})
        FUZZ_CHECK(rig.pc().openHandleCount(kind) == 0, "a pass left a handle of kind %d open", int(kind));
    rig.checkRequests();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    FuzzRig rig(in);
    vpc::VirtualPc& pc = rig.pc();
    libState.sequenceCounter = COUNTER_SENTINEL;

    if (in.byte() & 1) rig.phone().setMode(PhoneMode::Off);
    const uint32_t extra = in.pick(MAX_EXTRA_INTERFACES + 1);
    for (uint32_t i = 0; i < extra; ++i) {
        const std::string path = InterfacePath(in, static_cast<int>(i));
        const std::u16string text = InterfaceString(in);
        pc.addPhoneInterface(path, text, (in.byte() & 1) ? &rig.phone() : nullptr);
    }
    const uint32_t disks = in.pick(MAX_DISKS + 1);
    for (uint32_t i = 0; i < disks; ++i) pc.addDisk(DiskPath(in, static_cast<int>(i)), nullptr);
    SetUpSerialMap(rig);
    InjectFaults(rig);
    rig.scriptInterfaces();

    const uint32_t passes = in.pick(MAX_PASSES) + 1;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        libState.cardModeRequested = in.byte() & 1;
        Watch_SwitchDisks();
        const int32_t lookup = Watch_LookupComPort();
        const int32_t modeCommand = Watch_SendModeCommand();
        Watch_FindPhone();
        CheckPass(rig, lookup, modeCommand);
        rig.closePhone();
    }
    pc.clearFaults();
    rig.checkNothingLeft();
    return 0;
}
