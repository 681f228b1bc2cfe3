// AT commands over the modem port: one command out, the phone's reply lines
// in, up to its final result (OK, ERROR, +CME ERROR, +CMS ERROR). The reply is
// untrusted: a line longer than AT_LINE_MAX_BYTES or a reply larger than
// AT_REPLY_MAX_BYTES is refused, never held whole, and a phone that stops
// answering is given up after its time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modem/modem_port.h"

constexpr size_t AT_LINE_MAX_BYTES = 2048;
constexpr size_t AT_REPLY_MAX_BYTES = 1 << 20;
// How long the phone may stay silent in the middle of a reply.
constexpr int AT_SILENCE_TIMEOUT_MS = 10000;

enum class ModemFault {
    Refused,  // ERROR, +CME ERROR or +CMS ERROR: the phone understood and said no
    Gone,     // the port went away (unplugged, switched away)
    Silent,   // no final result within the time-out
    Garbled,  // a reply the tool cannot take (too long, or malformed)
};

class ModemError : public std::runtime_error {
public:
    ModemError(ModemFault fault, const std::string& message) : std::runtime_error(message), fault(fault) {}
    ModemFault fault;
};

class AtChannel {
public:
    using Clock = std::function<uint64_t()>;  // milliseconds, for the time-outs
    using Interrupted = std::function<bool()>;

    // `clock` and `interrupted` default to the steady clock and Ctrl-C.
    explicit AtChannel(ModemPort& port, Clock clock = {}, Interrupted interrupted = {});

    // Sends "`command`\r" and returns the reply's lines before its final OK
    // (the echo of the command, when the phone echoes, left out). Throws
    // ModemError when the phone refuses, stays silent or goes.
    std::vector<std::string> command(const std::string& command);

private:
    std::string nextLine(uint64_t& lastByteMs);
    bool fill(uint64_t& lastByteMs);

    ModemPort& port_;
    Clock clock_;
    Interrupted interrupted_;
    std::string pending_;  // bytes read but not yet taken as a line
};

// The parameters after "+XXXX: " split at the commas outside quotes and
// brackets, quotes taken off: `+CPBR: 1,"+49",145,"0041"` gives 1, +49, 145,
// 0041. A parameter in brackets keeps them: `("ME","SM")`.
struct AtField {
    std::string text;
    bool quoted = false;
};
std::vector<AtField> AtFields_Split(const std::string& parameters);
// The lines of a reply that begin with `prefix` ("+CPBR: "), the prefix cut off.
std::vector<std::string> AtLines_WithPrefix(const std::vector<std::string>& lines, const std::string& prefix);
// The quoted names in a bracketed list: `("ME","SM")` gives ME, SM.
std::vector<std::string> AtList_Names(const std::string& bracketed);
// A whole decimal number, none past `max`.
bool AtNumber(const std::string& text, unsigned long max, unsigned long& value);
