// What the virtual phone needs of the machine it is plugged into: a clock, a
// way to act later, and a way to show itself on the bus in a mode. The virtual
// PC provides one (pc_phone_host.h); an emulated USB bus can provide another.
#pragma once

#include <cstdint>
#include <functional>

enum class PhoneMode {
    Off,         // unplugged, or between two modes
    Command,     // its command interface (and its other interfaces) present
    Modem,       // a USB modem: a serial port
    MemoryCard,  // a USB disk
    Flash,       // its flash loader's interface
};

const char* PhoneModeName(PhoneMode mode);

class PhoneHost {
public:
    virtual ~PhoneHost() = default;
    virtual uint64_t nowMs() = 0;
    virtual void schedule(uint32_t delayMs, std::function<void()> action) = 0;
    // Shows the phone in `mode`, taking away what it showed before.
    virtual void present(PhoneMode mode) = 0;
    // Runs `action` under the host's lock, the one its threads hold when they
    // call the phone: a change of mode is then seen whole.
    virtual void exclusively(const std::function<void()>& action) = 0;
};
