// The phone's modem port: a serial port (a cdc_acm tty on Linux, a COM port on
// Windows) opened for AT commands, raw, with timed reads. What comes out of it
// is the phone's and untrusted; the port only moves bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

class ModemPort {
public:
    virtual ~ModemPort() = default;
    // Writes every byte; false when the port has gone (the phone unplugged or
    // switched away).
    virtual bool write(const std::string& bytes) = 0;
    // Waits at most `timeoutMs` for bytes and reads what has come, up to
    // `size`: the count, 0 when none came in time, -1 when the port has gone.
    virtual long read(char* buffer, size_t size, int timeoutMs) = 0;
};

// Opens a port by the name the system gives it ("/dev/ttyACM0", "COM5");
// none, with the reason in `error`, when it cannot be opened.
std::unique_ptr<ModemPort> ModemPort_Open(const std::string& name, std::string& error);

// The modem port of an attached phone, found as the system lists it: on
// Linux the first ttyACM device of a Motorola USB device (sysfs), or the
// virtual phone's port (see ModemPort_PrepareVirtual); on Windows the serial
// device map's first USB modem, the port the library itself looks up.
std::optional<std::string> ModemPort_Find();

// Before the virtual library is loaded: where its phone is to show its modem
// port (a link to its pseudo-terminal), unless the environment names a place
// already. The virtual library reads it when the phone enters modem mode.
void ModemPort_PrepareVirtual();
