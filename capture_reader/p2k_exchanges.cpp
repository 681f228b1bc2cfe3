/*
 * Turns a capture's usbmon records into command transactions and describes them in words.
 * FindP2kExchanges walks the records in order and pairs each completion with its submission by
 * request id. A command submission opens a new exchange, and the send, poll and read ends that
 * arrive afterwards are attached to the exchange opened last. DescribeCommand and DescribeReply
 * decode the big-endian heads of command and reply bytes. They spell out file-system and seem
 * commands and show any other bytes as at most 16 hex pairs.
 */
#include "capture_reader/p2k_exchanges.h"

#include <cstdio>
#include <map>

namespace capture {
namespace {

constexpr uint8_t COMMAND_TYPE = 0x41, COMMAND_REQUEST = 0x02;
constexpr uint8_t POLL_TYPE = 0xC1, POLL_REQUEST = 0x00, READ_REQUEST = 0x01;
// A command's head comes before its payload. Sequence, command and payload length are read at
// offsets 0, 2 and 4.
constexpr uint32_t HEAD_SIZE = 8;
// DescribeReply reads the sequence at offset 6, the class in the high nibble of byte 8 and the
// data length at offset 10; bytes from 14 on are the reply's data.
constexpr uint32_t REPLY_HEAD_SIZE = 14;
constexpr size_t SHOWN_BYTES = 16;

constexpr uint16_t CMD_FILESYSTEM = 0x004A;
constexpr uint16_t CMD_SEEM_READ = 0x0020;
constexpr uint16_t CMD_SEEM_WRITE = 0x002F;

enum class Kind { Other, Command, Poll, Read };

// Only control submissions that carry a setup packet get a kind; they are told apart by setup
// bytes 0 and 1, and anything else is Other.
Kind KindOf(const UsbRecord& submission) {
    const auto& s = submission.setup;
    if (!submission.hasSetup || submission.transferType != 2) return Kind::Other;
    if (s[0] == COMMAND_TYPE && s[1] == COMMAND_REQUEST) return Kind::Command;
    if (s[0] == POLL_TYPE && s[1] == POLL_REQUEST) return Kind::Poll;
    if (s[0] == POLL_TYPE && s[1] == READ_REQUEST) return Kind::Read;
    return Kind::Other;
}

// Big-endian, with no bounds check: the caller must ensure at + 1 is inside b. Bytes 12 34 give
// 0x1234.
uint16_t Big16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
uint32_t Big32(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(Big16(b, at)) << 16 | Big16(b, at + 2);
}

// At most 16 bytes from `from`, separated by spaces, with " ..." when more follow; a `from` at or
// past the end gives an empty string.
std::string Hex(const std::vector<uint8_t>& bytes, size_t from) {
    std::string text;
    char unit[4];
    for (size_t i = from; i < bytes.size() && i < from + SHOWN_BYTES; ++i) {
        std::snprintf(unit, sizeof unit, "%s%02x", text.empty() ? "" : " ", bytes[i]);
        text += unit;
    }
    if (bytes.size() > from + SHOWN_BYTES) text += " ...";
    return text;
}

// Printable ASCII is kept and every other byte becomes '?'. It does not stop at a zero, so "/a/x"
// followed by a 00 byte shows as "/a/x?".
std::string Text(const std::vector<uint8_t>& bytes, size_t from) {
    std::string text;
    for (size_t i = from; i < bytes.size(); ++i)
        text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    return text;
}

// UTF-16 big-endian up to a unit 00 00; the pattern mark FF FE is left out.
std::string Wide(const std::vector<uint8_t>& bytes, size_t from) {
    std::string text;
    // A trailing odd byte is ignored, since a unit needs two bytes.
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        const uint16_t unit = Big16(bytes, i);
        if (unit == 0) break;
        if (unit != 0xFFFE) text += unit >= 0x20 && unit < 0x7F ? static_cast<char>(unit) : '?';
    }
    return text;
}

// All four numbers are always passed, and the format uses only as many as it names. The result is
// cut to 95 characters.
std::string Format(const char* format, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

struct SubCommand {
    uint32_t value;
    const char* name;
};
// Names for the first 32-bit word of a file-system payload; values not listed, such as 0x06, keep
// the hex text built before the loop.
constexpr SubCommand SUB_COMMANDS[] = {
    {0x00, "FS_CREATE"}, {0x01, "FS_READ"},    {0x02, "FS_WRITE"},          {0x03, "FS_SEEK"},
    {0x04, "FS_CLOSE"},  {0x05, "FS_DELETE"},  {0x07, "FS_SEARCH"},         {0x08, "FS_SEARCH_RESULTS"},
    {0x0A, "FS_VOLUMES"}, {0x0B, "FS_FREE_SPACE"}, {0x0E, "FS_MKDIR"},       {0x0F, "FS_RMDIR"},
};

// GCC 12 (seen with mingw-w64's i686 compiler) reports -Wrestrict in the
// inlined std::string code of `" " + std::string(...)`: a false report (GCC bug
// 105329 and 105651, an overlap at impossible offsets), silenced for this
// function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Below 4 bytes there is no sub-command, so only the size is given. Each case then reads its
// fields at fixed offsets after the 4-byte sub-command.
std::string DescribeFileSystem(const std::vector<uint8_t>& p) {
    if (p.size() < 4) return "file system, payload of " + std::to_string(p.size()) + " bytes";
    const uint32_t sub = Big32(p, 0);
    std::string text = Format("file system sub-command 0x%02X", sub);
    for (const SubCommand& known : SUB_COMMANDS)
        if (known.value == sub) text = std::string("file system ") + known.name;
    switch (sub) {
        case 0x00: case 0x0E: case 0x0F:
            // Create, mkdir and rmdir have a 32-bit parameter at 4 and a name from 8; with fewer
            // than 8 bytes only the name of the sub-command is shown.
            if (p.size() >= 8) text += " " + Text(p, 8) + Format(" (parameter 0x%X)", Big32(p, 4));
            break;
        case 0x05:
            // For delete, the name starts at 4; a payload of exactly 4 bytes just adds a space.
            text += " " + Text(p, 4);
            break;
        case 0x01: case 0x02:
            // For read and write, the byte count is at 4; write also shows up to 16 data bytes
            // from offset 8.
            if (p.size() >= 8) text += Format(" %u bytes", Big32(p, 4));
            if (sub == 0x02 && p.size() > 8) text += ": " + Hex(p, 8);
            break;
        case 0x03:
            // Seek needs 9 bytes: a 32-bit position at 4 and a one-byte mode at 8.
            if (p.size() >= 9) text += Format(" to %u (mode %u)", Big32(p, 4), p[8]);
            break;
        case 0x07:
            text += " " + (p.size() > 4 ? Wide(p, 4) : std::string("(no pattern)"));
            break;
        case 0x0B:
            // A 16-bit parameter at 4 is followed by wide text from 6.
            if (p.size() >= 6) text += " " + Wide(p, 6) + Format(" (parameter 0x%X)", Big16(p, 4));
            break;
        default:
            if (p.size() > 4) text += ": " + Hex(p, 4);
    }
    return text;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::vector<P2kExchange> FindP2kExchanges(const std::vector<UsbRecord>& records) {
    std::vector<P2kExchange> exchanges;
    // Keys are usbmon request ids, and the values point into `records`, which outlives this call.
    // A new submission with a pending id replaces the older one.
    std::map<uint64_t, const UsbRecord*> pending;  // submissions not yet completed
    for (const UsbRecord& record : records) {
        // Any event other than a submission is taken as the end of a pending request.
        if (record.event == 'S') {
            pending[record.requestId] = &record;
            const Kind kind = KindOf(record);
            if (kind == Kind::Command) {
                P2kExchange exchange;
                exchange.frame = record.frame;
                const auto& d = record.data;
                // A command shorter than its head still opens an exchange, with zeros for its
                // fields and an empty payload, so later ends are not attached to the previous
                // command.
                if (d.size() >= HEAD_SIZE) {
                    // Only the low 12 bits are kept: bytes 80 05 give sequence 5.
                    exchange.sequence = Big16(d, 0) & 0x0FFF;
                    exchange.command = Big16(d, 2) & 0x0FFF;
                    exchange.declaredLength = Big16(d, 4);
                    // The payload is every byte after the head, whatever declaredLength says, so a
                    // mismatch stays visible.
                    exchange.payload.assign(d.begin() + HEAD_SIZE, d.end());
                }
                exchanges.push_back(std::move(exchange));
            } else if (kind == Kind::Read && !exchanges.empty()) {
                exchanges.back().readMade = true;
                exchanges.back().readValue = static_cast<uint16_t>(record.setup[2] | record.setup[3] << 8);
                exchanges.back().readLength = static_cast<uint16_t>(record.setup[6] | record.setup[7] << 8);
            }
            continue;
        }
        auto found = pending.find(record.requestId);
        // An end whose submission is not in the capture, such as one begun before capturing
        // started, is skipped.
        if (found == pending.end()) continue;
        const UsbRecord& submission = *found->second;
        pending.erase(found);
        // The kind comes from the submission, because ParsePacket sets hasSetup only on
        // submissions.
        const Kind kind = KindOf(submission);
        if (kind == Kind::Other || exchanges.empty()) continue;
        RequestEnd end{true, record.status, record.data};
        P2kExchange& exchange = exchanges.back();
        // A later send or read end replaces an earlier one, while poll ends accumulate in order.
        if (kind == Kind::Command) exchange.send = std::move(end);
        if (kind == Kind::Poll) exchange.polls.push_back(std::move(end));
        if (kind == Kind::Read) exchange.read = std::move(end);
    }
    return exchanges;
}

std::string DescribeCommand(uint16_t command, const std::vector<uint8_t>& payload) {
    if (command == CMD_FILESYSTEM) return DescribeFileSystem(payload);
    if ((command == CMD_SEEM_READ || command == CMD_SEEM_WRITE) && payload.size() >= 8) {
        std::string text = Format(command == CMD_SEEM_READ ? "seem read %04X_%04X offset %u size %u"
                                                           : "seem write %04X_%04X offset %u length %u",
                                  Big16(payload, 0), Big16(payload, 2), Big16(payload, 4), Big16(payload, 6));
        if (payload.size() > 8) text += ": " + Hex(payload, 8);
        return text;
    }
    std::string text = Format("command 0x%03X", command);
    text += payload.empty() ? ", no payload" : ": " + Hex(payload, 0);
    return text;
}

std::string DescribeReply(const std::vector<uint8_t>& reply, uint16_t expectedSequence) {
    // Below 14 bytes there is no head to decode, so the bytes are shown raw.
    if (reply.size() < REPLY_HEAD_SIZE) return "a reply of " + std::to_string(reply.size()) + " bytes: " + Hex(reply, 0);
    const unsigned sequence = Big16(reply, 6) & 0x0FFF;
    const unsigned replyClass = reply[8] >> 4;
    const unsigned dataLength = Big16(reply, 10);
    std::string text = Format("sequence %u, class %u", sequence, replyClass);
    if (sequence != expectedSequence) text += Format(" (the command's sequence is %u)", expectedSequence);
    // The data length is shown only for class 8.
    if (replyClass == 8) text += Format(", %u data bytes", dataLength);
    if (reply.size() > REPLY_HEAD_SIZE) text += ": " + Hex(reply, REPLY_HEAD_SIZE);
    return text;
}

}  // namespace capture
