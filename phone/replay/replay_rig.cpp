/*
 * Builds a virtual PC for a replay: every command-mode interface of the default phone layout is
 * plugged in, with a ReplayPhone behind the command interface, fed with the P2K exchanges found in
 * the capture. The report is written once before any command and again each time the phone calls
 * its observer. A capture that cannot be read gives a PC with no phone.
 */
#include "phone/replay/replay_rig.h"

#include <cstdio>
#include <fstream>

#include "capture_reader/usb_capture.h"
#include "phone/pc_phone_host.h"
#include "phone/replay/replay_phone.h"

namespace {

void WriteReport(const std::string& path, const std::string& text) {
    // An empty path means no report file is kept; trunc rewrites the file whole each time, so it
    // holds only the latest report.
    if (path.empty()) return;
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

vpc::VirtualPc* ReplayRig_Create(const vpc::PcOptions& options, const std::string& capturePath,
                                 const std::string& reportPath) {
    auto* pc = new vpc::VirtualPc(options);
    std::vector<capture::UsbRecord> records;
    std::string error;
    if (!capture::ReadUsbCapture(capturePath, records, error)) {
        std::fprintf(stderr, "corvane: cannot replay: %s\n", error.c_str());
        WriteReport(reportPath, "cannot replay: " + error + "\n");
        return pc;
    }
    auto* phone = new ReplayPhone(capture::FindP2kExchanges(records));
    // `told` lives in the mutable lambda between calls, so the stderr notice is printed once.
    phone->setObserver([reportPath, told = false](const ReplayPhone& replay) mutable {
        const std::string report = ReplayReport(replay);
        WriteReport(reportPath, report);
        // With a report to read, the one who asked reads it there.
        if (replay.diverged() && !told && reportPath.empty()) {
            told = true;
            std::fprintf(stderr, "corvane: replay diverged at %s\n", replay.divergence().c_str());
        }
    });
    // A report exists before the library sends anything, showing no command replayed yet.
    WriteReport(reportPath, ReplayReport(*phone));
    const PhoneLayout layout = PhoneLayout::Default();
    // Each interface of the layout is plugged in; only the one marked as the command interface
    // gets the phone behind it, the others nullptr.
    for (const PhoneLayout::Interface& interface : layout.commandModeInterfaces)
        pc->addPhoneInterface(interface.devicePath, interface.interfaceString,
                              interface.commandInterface ? phone : nullptr);
    return pc;
}
