// The virtual library's own PC: real time, one virtual phone plugged in, in
// command mode. It is made on the first platform call and lives until the
// process ends (the watcher thread may use it up to the last moment, so it is
// never destroyed).
//
// The environment shapes it, for applications and tests that run against the
// virtual library:
//   CORVANE_VIRTUAL_PHONE=FOLDER   the phone keeps its files and seems in FOLDER
//                                  (made and filled with a sample on first use);
//                                  unset: a fresh sample in memory
//   CORVANE_VIRTUAL_UNPLUGGED=1    no phone is plugged in
//   CORVANE_VIRTUAL_LATENCY_MS=N   every reply of the phone waits N ms
//   CORVANE_VIRTUAL_REPLAY=CAPTURE the phone answers from a USB capture
//                                  instead (phone/replay/); its report goes
//                                  to CORVANE_VIRTUAL_REPLAY_REPORT=FILE
//   CORVANE_VIRTUAL_SPEED=N        the PC's clock runs N times as fast as real
//                                  time (1 to 1000; tests of the mode changes,
//                                  whose pauses last seconds)
//   CORVANE_VIRTUAL_MODEM_LINK=PATH  in modem mode, the phone's modem port (a
//                                  pseudo-terminal) is linked at PATH; the
//                                  tool sets it before it loads the library.
//                                  On Windows a COM port instead ("COM7"): the
//                                  phone's end of a null-modem pair, which the
//                                  phone opens in modem mode
//   CORVANE_VIRTUAL_MODEM_PORT=COMn  the name the PC's serial device map gives
//                                  the phone's modem port (COM4 unless set):
//                                  on Windows, the other end of that pair
//   CORVANE_VIRTUAL_MODEM_LOG=FILE every AT line the modem port receives, the
//                                  answer and any violation are appended to FILE
//   CORVANE_VIRTUAL_MODEM_UNPLUG_AT=N  the phone is unplugged when its modem
//                                  port receives its Nth command line (tests
//                                  of a phone lost in the middle of a reply)
//   CORVANE_VIRTUAL_MODEM_SILENT_AT=N  the modem port stops answering at its
//                                  Nth command line (tests of Ctrl-C and time-outs)
//   CORVANE_VIRTUAL_CONTROL=FILE   lines appended to FILE ("unplug", "plug", ...)
//                                  change the phone while it runs
//                                  (phone/phone_control.h)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "phone/pc_phone_host.h"
#include "phone/phone_control.h"
#include "phone/phone_storage.h"
#include "phone/replay/replay_rig.h"
#include "phone/sample_content.h"
#include "platform/virtual/virtual_pc.h"

namespace vpc {

namespace {

constexpr const char* FOLDER_VARIABLE = "CORVANE_VIRTUAL_PHONE";
constexpr const char* UNPLUGGED_VARIABLE = "CORVANE_VIRTUAL_UNPLUGGED";
constexpr const char* LATENCY_VARIABLE = "CORVANE_VIRTUAL_LATENCY_MS";
constexpr const char* SPEED_VARIABLE = "CORVANE_VIRTUAL_SPEED";
constexpr const char* REPLAY_VARIABLE = "CORVANE_VIRTUAL_REPLAY";
constexpr const char* REPLAY_REPORT_VARIABLE = "CORVANE_VIRTUAL_REPLAY_REPORT";
constexpr const char* CONTROL_VARIABLE = "CORVANE_VIRTUAL_CONTROL";
constexpr const char* MODEM_LINK_VARIABLE = "CORVANE_VIRTUAL_MODEM_LINK";
constexpr const char* MODEM_PORT_VARIABLE = "CORVANE_VIRTUAL_MODEM_PORT";
constexpr const char* MODEM_LOG_VARIABLE = "CORVANE_VIRTUAL_MODEM_LOG";
constexpr const char* MODEM_UNPLUG_VARIABLE = "CORVANE_VIRTUAL_MODEM_UNPLUG_AT";
constexpr const char* MODEM_SILENT_VARIABLE = "CORVANE_VIRTUAL_MODEM_SILENT_AT";
constexpr unsigned long MODEM_LINES_MAX = 1000000;
constexpr unsigned long LATENCY_MAX_MS = 10000;
constexpr unsigned long SPEED_MAX = 1000;

bool FlagSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// A whole decimal number from 0 to `max`; `otherwise` when unset or not one.
unsigned long Number(const char* name, unsigned long max, unsigned long otherwise) {
    const char* value = std::getenv(name);
    if (value == nullptr) return otherwise;
    char* end = nullptr;
    const unsigned long number = std::strtoul(value, &end, 10);
    return end != value && *end == '\0' && number <= max ? number : otherwise;
}

// The phone's files and seems: in the named folder, which gets the sample
// when it is made (or found empty); without one, a fresh sample in memory.
// (Not std::make_shared: its type tag is a unique symbol, which would keep
// the library from ever being unloaded.)
std::shared_ptr<PhoneStorage> MakeStorage() {
    const char* folder = std::getenv(FOLDER_VARIABLE);
    if (folder == nullptr || *folder == '\0') {
        std::shared_ptr<PhoneStorage> storage(new PhoneStorage());
        PhoneSample_Fill(*storage);
        return storage;
    }
    // A folder it cannot serve safely is told, and no phone is plugged in.
    if (const auto fault = PhoneStorage::FolderFault(folder)) {
        std::fprintf(stderr, "corvane-virtual: the phone cannot serve %s: %s\n", folder, fault->c_str());
        return nullptr;
    }
    std::error_code error;
    const bool fresh = !std::filesystem::exists(folder, error) || std::filesystem::is_empty(folder, error);
    std::shared_ptr<PhoneStorage> storage(new PhoneStorage(std::filesystem::path(folder)));
    if (fresh) PhoneSample_Fill(*storage);
    return storage;
}

PcOptions DefaultOptions() {
    PcOptions options;
    options.mode = ClockMode::Real;
    options.recordCalls = false;
    options.speed = static_cast<double>(std::max(1ul, Number(SPEED_VARIABLE, SPEED_MAX, 1)));
    return options;
}

}  // namespace

VirtualPc* CreateDefaultPc() {
    const char* replay = std::getenv(REPLAY_VARIABLE);
    if (replay != nullptr && *replay != '\0') {
        static VirtualPc* pc = [replay] {
            const char* report = std::getenv(REPLAY_REPORT_VARIABLE);
            return ReplayRig_Create(DefaultOptions(), replay, report != nullptr ? report : "");
        }();
        return pc;
    }
    static PhoneRig* rig = [] {
        PhoneLayout layout = PhoneLayout::Default();
        if (const char* link = std::getenv(MODEM_LINK_VARIABLE)) layout.modemTerminalLink = link;
        const char* port = std::getenv(MODEM_PORT_VARIABLE);
        if (port != nullptr && *port != '\0') layout.modemPort = port;
        auto* made = new PhoneRig(DefaultOptions(), layout);
        std::shared_ptr<PhoneStorage> storage = MakeStorage();
        made->phone.setStorage(storage != nullptr ? storage : std::shared_ptr<PhoneStorage>(new PhoneStorage()));
        if (const char* log = std::getenv(MODEM_LOG_VARIABLE)) made->phone.modemAt().setLog(log);
        made->phone.unplugAtModemLine(Number(MODEM_UNPLUG_VARIABLE, MODEM_LINES_MAX, 0));
        made->phone.silenceAtModemLine(Number(MODEM_SILENT_VARIABLE, MODEM_LINES_MAX, 0));
        made->phone.setLatency(static_cast<uint32_t>(Number(LATENCY_VARIABLE, LATENCY_MAX_MS, 0)));
        if (FlagSet(UNPLUGGED_VARIABLE) || storage == nullptr) made->phone.setMode(PhoneMode::Off);
        const char* control = std::getenv(CONTROL_VARIABLE);
        if (control != nullptr && *control != '\0' && storage != nullptr) PhoneControl_Watch(*made, control);
        return made;
    }();
    return &rig->pc;
}

}  // namespace vpc
