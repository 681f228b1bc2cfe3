// The virtual phone's modem port as the PC's system shows a real one: on
// POSIX systems a pseudo-terminal, whose far end a program opens as it opens
// /dev/ttyACM0, reached through a link at a path the environment names
// (CORVANE_VIRTUAL_MODEM_LINK); on Windows the phone's end of a null-modem
// pair of COM ports, named the same way ("COM7"). It lives while the phone is
// in modem mode; closing the pseudo-terminal hangs the line up, as unplugging
// a phone does.
#pragma once

#include <functional>
#include <memory>
#include <string>

class ModemTerminal {
public:
    // The phone's answer to bytes from the PC.
    using Answer = std::function<std::string(const std::string& bytes)>;

    // A new terminal linked at `linkPath` (on Windows: the COM port of that
    // name, opened); none when `linkPath` is empty or it cannot be made.
    static std::unique_ptr<ModemTerminal> Open(const std::string& linkPath, Answer answer);
    virtual ~ModemTerminal() = default;
    virtual std::string linkPath() const = 0;
};
