// Windows has no pseudo-terminals: the virtual phone shows no modem port a
// program could open there (its modem mode is seen through the virtual PC's
// serial device map alone).
#include "phone/modem_terminal.h"

std::unique_ptr<ModemTerminal> ModemTerminal::Open(const std::string&, Answer) { return nullptr; }
