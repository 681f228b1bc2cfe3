// The virtual phone plugged into the virtual PC: how each mode appears there.
//  - command mode: phone-class interfaces with their interface strings, the
//    command interface ("Motorola Test Command") among others;
//  - modem mode: a serial port, listed in the serial device map under
//    "\Device\USBSER000";
//  - memory-card mode: a disk whose device path contains "Motorola";
//  - flash mode: the flash loader's phone-class interface.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "phone/modem_terminal.h"
#include "phone/phone_host.h"
#include "phone/virtual_phone.h"
#include "platform/virtual/virtual_pc.h"

struct PhoneLayout {
    struct Interface {
        std::string devicePath;
        std::u16string interfaceString;
        bool commandInterface = false;  // the one whose requests reach the phone
    };
    std::vector<Interface> commandModeInterfaces;
    Interface flashInterface;
    std::string modemPort = "COM4";
    std::string modemMapValue = "\\Device\\USBSER000";
    std::string diskPath;
    // Where the phone's modem port (a pseudo-terminal; on Windows the COM
    // port at the phone's end of a null-modem pair) is linked while it is in
    // modem mode; empty: no such port. The virtual PC knows the port by
    // this name too, so that a port named with SetCOMPort reaches the phone.
    std::string modemTerminalLink;

    // A phone as the maker's driver presents it; `unit` tells two phones apart.
    static PhoneLayout Default(int unit = 1);
};

class PcPhoneHost : public PhoneHost {
public:
    PcPhoneHost(vpc::VirtualPc& pc, VirtualPhone& phone, PhoneLayout layout = PhoneLayout::Default());
    ~PcPhoneHost() override;

    uint64_t nowMs() override;
    void schedule(uint32_t delayMs, std::function<void()> action) override;
    void present(PhoneMode mode) override;
    void exclusively(const std::function<void()>& action) override;

    const PhoneLayout& layout() const { return layout_; }
    std::string commandInterfacePath() const;

private:
    void show(PhoneMode mode);
    void takeAway();

    vpc::VirtualPc& pc_;
    VirtualPhone& phone_;
    PhoneLayout layout_;
    std::vector<std::string> shownInterfaces_;
    bool modemShown_ = false;
    std::unique_ptr<ModemTerminal> terminal_;
};

// A PC with one phone plugged in, in command mode: what most tests start from.
struct PhoneRig {
    explicit PhoneRig(vpc::PcOptions options = {}, PhoneLayout layout = PhoneLayout::Default());
    ~PhoneRig();

    vpc::VirtualPc pc;
    VirtualPhone phone;
    PcPhoneHost host;
};
