/*
 * Builds the device paths of one phone unit and shows the virtual phone on the virtual PC in the
 * form each mode needs. show first removes everything listed in shownInterfaces_ or flagged by
 * modemShown_, then adds the new mode's USB interfaces, serial port and registry mapping, or disk.
 * present runs show under pc_.exclusively. PhoneRig builds the PC, the phone and the host, then
 * sets the phone to Command mode.
 */
#include "phone/pc_phone_host.h"

#include <cstdio>

namespace {

// Each byte becomes one char16_t, which gives correct UTF-16 only for ASCII text such as these
// interface strings.
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string PhoneInterfacePath(int unit, const char* pid, const char* function) {
    char path[160];
    // Unit 1, pid "4902", function "&mi_08" gives "...pid_4902&mi_08#6&2c6a2b9e&0&0008#{...}".
    // Here `function + 4` skips "&mi_", and an empty function gives "0000".
    std::snprintf(path, sizeof path,
                  "\\\\?\\usb#vid_22b8&pid_%s%s#6&2c6a2b9e&%d&00%s#{4e1e1e15-52d7-11d4-852d-00105aa6f80b}",
                  pid, function, unit - 1, *function ? function + 4 : "00");
    return path;
}

}  // namespace

PhoneLayout PhoneLayout::Default(int unit) {
    PhoneLayout layout;
    // The command interface is not the first of the phone's interfaces, and a
    // neighbour shares the first characters of its string.
    layout.commandModeInterfaces = {
        {PhoneInterfacePath(unit, "4902", "&mi_06"), Utf16("Motorola Test Data"), false},
        {PhoneInterfacePath(unit, "4902", "&mi_08"), Utf16("Motorola Test Command"), true},
        {PhoneInterfacePath(unit, "4902", "&mi_0a"), Utf16("Motorola Accessory Interface"), false},
    };
    layout.flashInterface = {PhoneInterfacePath(unit, "4903", ""), Utf16("Motorola Flash Interface"), false};
    char port[16];
    // The port number is 3 + unit, so unit 1 becomes COM4.
    std::snprintf(port, sizeof port, "COM%d", 3 + unit);
    layout.modemPort = port;
    char disk[160];
    // %04d pads the unit, so unit 1 yields "1f0e0001".
    std::snprintf(disk, sizeof disk,
                  "\\\\?\\usbstor#disk&ven_motorola&prod_phone_card&rev_0001#8&1f0e%04d&0#"
                  "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
                  unit);
    layout.diskPath = disk;
    return layout;
}

PcPhoneHost::PcPhoneHost(vpc::VirtualPc& pc, VirtualPhone& phone, PhoneLayout layout)
    : pc_(pc), phone_(phone), layout_(std::move(layout)) {
    phone_.attachHost(this);
}

// Detaching here stops the phone from calling a host that no longer exists.
PcPhoneHost::~PcPhoneHost() { phone_.attachHost(nullptr); }

uint64_t PcPhoneHost::nowMs() { return pc_.nowMs(); }

void PcPhoneHost::schedule(uint32_t delayMs, std::function<void()> action) {
    pc_.schedule(delayMs, std::move(action));
}

std::string PcPhoneHost::commandInterfacePath() const {
    // Returns the path of the first entry flagged as the command interface, or an empty string if
    // none is flagged.
    for (auto& i : layout_.commandModeInterfaces)
        if (i.commandInterface) return i.devicePath;
    return {};
}

void PcPhoneHost::takeAway() {
    for (auto& path : shownInterfaces_) pc_.removeInterface(path);
    shownInterfaces_.clear();
    if (modemShown_) {
        pc_.deleteRegistryValue(vpc::VirtualPc::kSerialCommKey, layout_.modemMapValue);
        pc_.removeSerialPort(layout_.modemPort);
        if (!layout_.modemTerminalLink.empty()) pc_.removeSerialPort(layout_.modemTerminalLink);
        // Resetting destroys the terminal, which joins its serving thread before the modem
        // disappears.
        terminal_.reset();
        modemShown_ = false;
    }
}

void PcPhoneHost::exclusively(const std::function<void()>& action) { pc_.exclusively(action); }

void PcPhoneHost::present(PhoneMode mode) {
    pc_.exclusively([this, mode] { show(mode); });
}

void PcPhoneHost::show(PhoneMode mode) {
    takeAway();
    switch (mode) {
        case PhoneMode::Off:
            break;
        case PhoneMode::Command:
            for (auto& i : layout_.commandModeInterfaces) {
                // Only the command interface is given the phone as its handler; its neighbours are
                // shown without one.
                pc_.addPhoneInterface(i.devicePath, i.interfaceString, i.commandInterface ? &phone_ : nullptr);
                shownInterfaces_.push_back(i.devicePath);
            }
            break;
        case PhoneMode::Modem:
            pc_.addSerialPort(layout_.modemPort, &phone_);
            pc_.setRegistryString(vpc::VirtualPc::kSerialCommKey, layout_.modemMapValue, layout_.modemPort);
            modemShown_ = true;
            if (!layout_.modemTerminalLink.empty()) {
                phone_.modemPortOpened();
                pc_.addSerialPort(layout_.modemTerminalLink, &phone_);
                // Open may return null, for example when the link cannot be placed. The serial
                // port stays listed even then. The callback runs on the terminal's own thread.
                terminal_ = ModemTerminal::Open(layout_.modemTerminalLink, [this](const std::string& bytes) {
                    return phone_.modemPortReceived(bytes);
                });
            }
            break;
        case PhoneMode::MemoryCard:
            pc_.addDisk(layout_.diskPath, &phone_);
            shownInterfaces_.push_back(layout_.diskPath);
            break;
        case PhoneMode::Flash:
            pc_.addPhoneInterface(layout_.flashInterface.devicePath, layout_.flashInterface.interfaceString,
                                  nullptr);
            shownInterfaces_.push_back(layout_.flashInterface.devicePath);
            break;
    }
}

PhoneRig::PhoneRig(vpc::PcOptions options, PhoneLayout layout) : pc(options), host(pc, phone, std::move(layout)) {
    phone.setMode(PhoneMode::Command);
}

// The PC's threads stop first: they may be using the phone.
PhoneRig::~PhoneRig() { pc.stopThreads(); }
