/*
 * Runs one AT command at a time over a ModemPort. command clears leftover bytes, writes the text
 * with a carriage return, then takes lines from nextLine. nextLine splits the pending_ buffer and
 * calls fill for more bytes, read in short timed slices. The reply ends at OK, or fails as a
 * ModemError on an error result, oversized input, silence or a lost port; Ctrl-C is checked
 * between reads. The free helpers below parse the reply lines: prefixes, comma fields, bracketed
 * names and numbers.
 */
#include "modem/at_channel.h"

#include <chrono>

#include "exit_status.h"
#include "interrupt.h"

namespace {

// Each read waits this long at most, so that Ctrl-C is seen soon.
constexpr int READ_SLICE_MS = 200;
// The number of bytes asked of the port per read; pending_ may grow past it across reads until a
// line ends.
constexpr size_t READ_CHUNK = 512;
constexpr const char* CME_ERROR = "+CME ERROR:";
constexpr const char* CMS_ERROR = "+CMS ERROR:";

uint64_t SteadyMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Printable for a message: a phone's line may hold anything.
std::string Shown(const std::string& line) {
    std::string out;
    // Only the first 80 bytes are kept, and each byte outside printable ASCII becomes '?', so a
    // garbled line stays short and printable in a message.
    for (char c : line.substr(0, 80)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

}  // namespace

AtChannel::AtChannel(ModemPort& port, Clock clock, Interrupted interrupted)
    : port_(port), clock_(clock ? std::move(clock) : Clock(SteadyMs)),
      interrupted_(interrupted ? std::move(interrupted) : Interrupted(Interrupt_Requested)) {}

// Reads more bytes into pending_; false when the phone has been silent too long.
bool AtChannel::fill(uint64_t& lastByteMs) {
    char buffer[READ_CHUNK];
    for (;;) {
        if (interrupted_()) throw ToolError(ExitStatus::Interrupted, "interrupted");
        // Each read waits at most READ_SLICE_MS, so a silent phone costs one pass of the loop per
        // 200 ms until the silence limit.
        const long got = port_.read(buffer, sizeof buffer, READ_SLICE_MS);
        if (got < 0) throw ModemError(ModemFault::Gone, "the phone's modem port went away");
        if (got > 0) {
            pending_.append(buffer, static_cast<size_t>(got));
            lastByteMs = clock_();
            return true;
        }
        // lastByteMs is shared with nextLine and command and moves with every byte that arrives.
        // Silence is therefore measured from the last byte, not from the command's start, so a
        // reply that keeps arriving is not cut off by the 10 s limit.
        if (clock_() - lastByteMs >= static_cast<uint64_t>(AT_SILENCE_TIMEOUT_MS)) return false;
    }
}

// The next non-empty line; a line ends at a carriage return or a line feed.
std::string AtChannel::nextLine(uint64_t& lastByteMs) {
    for (;;) {
        const size_t end = pending_.find_first_of("\r\n");
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            // Erasing up to end + 1 drops only the "\r" of "\r\n"; the "\n" left behind then gives
            // an empty line, which is skipped.
            pending_.erase(0, end + 1);
            if (line.size() > AT_LINE_MAX_BYTES)
                throw ModemError(ModemFault::Garbled, "the phone sent a reply line longer than " +
                                                          std::to_string(AT_LINE_MAX_BYTES) + " bytes");
            if (!line.empty()) return line;
            continue;
        }
        // With no line end yet, pending_ is bounded here too: a phone that never ends its line is
        // refused once it passes 2048 bytes, rather than held whole.
        if (pending_.size() > AT_LINE_MAX_BYTES)
            throw ModemError(ModemFault::Garbled,
                             "the phone sent a reply line longer than " + std::to_string(AT_LINE_MAX_BYTES) + " bytes");
        if (!fill(lastByteMs)) throw ModemError(ModemFault::Silent, "the phone did not answer in time");
    }
}

std::vector<std::string> AtChannel::command(const std::string& command) {
    // What came before the command (a late line of an earlier reply, an
    // unsolicited code) belongs to no reply.
    pending_.clear();
    if (!port_.write(command + "\r")) throw ModemError(ModemFault::Gone, "the phone's modem port went away");
    std::vector<std::string> lines;
    size_t replyBytes = 0;
    uint64_t lastByteMs = clock_();
    bool first = true;
    for (;;) {
        const std::string line = nextLine(lastByteMs);
        // Only the very first line may be the echo. If "AT+CGMI" is sent and echoed, that line is
        // dropped, but the same text later counts as part of the reply.
        const bool echo = first && line == command;
        first = false;
        if (echo) continue;
        // The result code is matched against the whole line, so a reply line that merely contains
        // OK is kept as data.
        if (line == "OK") return lines;
        if (line == "ERROR" || StartsWith(line, CME_ERROR) || StartsWith(line, CMS_ERROR))
            throw ModemError(ModemFault::Refused, "the phone refused " + Shown(command) + ": " + Shown(line));
        // Only the lines' text counts toward the limit, not their line ends. The total is checked
        // before the line is kept.
        replyBytes += line.size();
        if (replyBytes > AT_REPLY_MAX_BYTES)
            throw ModemError(ModemFault::Garbled, "the phone's reply to " + Shown(command) + " is larger than " +
                                                      std::to_string(AT_REPLY_MAX_BYTES) + " bytes");
        lines.push_back(line);
    }
}

std::vector<AtField> AtFields_Split(const std::string& parameters) {
    std::vector<AtField> fields;
    AtField field;
    bool inQuotes = false;
    int depth = 0;
    // One pass with two states. Inside quotes, everything up to the closing quote is text, commas
    // included. Outside, the bracket depth keeps commas within (...) from splitting a field.
    for (char c : parameters) {
        if (inQuotes) {
            if (c == '"') inQuotes = false;
            else field.text += c;
            continue;
        }
        // A quote opens only at depth 0, so in ("ME","SM") the quotes stay in the text of the
        // single bracketed field.
        if (c == '"' && depth == 0) {
            inQuotes = true;
            field.quoted = true;
            continue;
        }
        if (c == '(') ++depth;
        // A stray ')' at depth 0 leaves the depth at 0 and is kept as text.
        if (c == ')' && depth > 0) --depth;
        if (c == ',' && depth == 0) {
            fields.push_back(field);
            field = {};
            continue;
        }
        field.text += c;
    }
    // The last field is pushed after the loop, so an empty string still gives one empty field and
    // "1," gives two.
    fields.push_back(field);
    return fields;
}

std::vector<std::string> AtLines_WithPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    return found;
}

std::vector<std::string> AtList_Names(const std::string& bracketed) {
    std::vector<std::string> names;
    std::string inside = bracketed;
    // Brackets are taken off only as a matching outer pair. Unquoted fields are dropped, so
    // "(1-5)" gives no names.
    if (inside.size() >= 2 && inside.front() == '(' && inside.back() == ')') inside = inside.substr(1, inside.size() - 2);
    for (const auto& field : AtFields_Split(inside))
        if (field.quoted) names.push_back(field.text);
    return names;
}

bool AtNumber(const std::string& text, unsigned long max, unsigned long& value) {
    // Empty text and text over ten digits are refused before any digit is read; a sign, a space or
    // another non-digit fails in the loop. For example, "145" with max 255 gives true and 145.
    if (text.empty() || text.size() > 10) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    // value is written even when the result is false because it exceeds max.
    return value <= max;
}
