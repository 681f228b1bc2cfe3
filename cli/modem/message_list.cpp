/*
 * Lists the phone's stored text messages in PDU mode and turns them into readable messages.
 * Messages_Read selects each storage the phone offers and parses its AT+CMGL reply with
 * Messages_ParseList, which pairs each +CMGL header with the line after it as its PDU and decodes
 * it. A PDU that cannot be decoded is kept with an error rather than failing the listing.
 * Messages_Join then groups the parts of concatenated messages and keeps the messages in the order
 * first listed.
 */
#include "modem/message_list.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "modem/text_codes.h"

namespace {

constexpr unsigned long MAX_INDEX = 100000;
// Highest status value, and the last index of STATUS_TEXTS.
constexpr unsigned long MAX_STATUS = 3;
// A PDU is at most 176 bytes with its service centre: 352 hexadecimal digits.
constexpr size_t MAX_PDU_HEX = 2 * 176;

const char* const STATUS_TEXTS[] = {"received unread", "received read", "unsent", "sent"};

StoredMessage ParseHeader(const std::string& storage, const std::string& header) {
    const auto fields = AtFields_Split(header);
    StoredMessage m;
    m.storage = storage;
    unsigned long length = 0;
    // The header needs at least four fields, and the index, status and final length field must
    // each read as numbers within their bounds, or the whole listing fails as Garbled.
    if (fields.size() < 4 || !AtNumber(fields[0].text, MAX_INDEX, m.index) ||
        !AtNumber(fields[1].text, MAX_STATUS, m.status) || !AtNumber(fields.back().text, 255, length))
        throw ModemError(ModemFault::Garbled, "the phone listed a message the tool cannot read");
    return m;
}

void DecodeStored(StoredMessage& m) {
    // Checked before hex decoding, and the error is stored instead of thrown, so one bad PDU does
    // not stop the listing.
    if (m.pdu.size() > MAX_PDU_HEX) {
        m.decoded.error = "the PDU is longer than a message can be";
        return;
    }
    const auto bytes = Hex_Decode(m.pdu);
    if (!bytes) {
        m.decoded.error = "the PDU is not hexadecimal";
        return;
    }
    m.decoded = SmsPdu_Decode(*bytes);
}

Message Single(const StoredMessage& s) {
    Message m;
    m.storage = s.storage;
    m.indexes = {s.index};
    m.status = s.status;
    m.sms = s.decoded.message;
    m.error = s.decoded.error;
    // The raw PDU is kept only when decoding failed.
    if (!m.sms) m.pdu = s.pdu;
    return m;
}

}  // namespace

// A status above 3 gives "?".
const char* MessageStatus_Text(unsigned long status) { return status <= MAX_STATUS ? STATUS_TEXTS[status] : "?"; }

std::vector<StoredMessage> Messages_ParseList(const std::string& storage, const std::vector<std::string>& lines) {
    std::vector<StoredMessage> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines other than headers, such as the PDU lines already taken, are skipped; substr(7)
        // removes the seven-character prefix.
        if (lines[i].rfind("+CMGL: ", 0) != 0) continue;
        StoredMessage m = ParseHeader(storage, lines[i].substr(7));
        // A header must be followed by a line that is not itself a header, and i moves past that
        // line.
        if (i + 1 >= lines.size() || lines[i + 1].rfind("+CMGL: ", 0) == 0)
            throw ModemError(ModemFault::Garbled, "the phone listed a message without its PDU");
        m.pdu = lines[++i];
        DecodeStored(m);
        found.push_back(std::move(m));
    }
    return found;
}

std::vector<StoredMessage> Messages_Read(AtChannel& at) {
    // The reply is parsed as PDUs, so PDU mode is set before any listing.
    at.command("AT+CMGF=0");
    const auto offered = AtLines_WithPrefix(at.command("AT+CPMS=?"), "+CPMS: ");
    if (offered.empty()) throw ModemError(ModemFault::Garbled, "the phone did not list its message storages");
    // The first list names the storages messages are read from.
    const auto lists = AtFields_Split(offered[0]);
    std::vector<StoredMessage> all;
    // Each storage is selected with AT+CPMS before AT+CMGL=4 lists every message it holds.
    for (const auto& storage : AtList_Names(lists[0].text)) {
        at.command("AT+CPMS=\"" + storage + "\"");
        const auto listed = Messages_ParseList(storage, at.command("AT+CMGL=4"));
        all.insert(all.end(), listed.begin(), listed.end());
    }
    return all;
}

std::vector<Message> Messages_Join(const std::vector<StoredMessage>& stored) {
    // The parts of one message: same storage, kind, address, reference, total.
    using Key = std::tuple<std::string, int, std::string, uint16_t, uint8_t>;
    std::map<Key, std::vector<const StoredMessage*>> groups;
    // Position in stored of each group's first part, so a joined message sits where its first part
    // was listed.
    std::vector<std::pair<size_t, Key>> firstSeen;
    std::vector<Message> out;
    std::vector<std::pair<size_t, Message>> ordered;
    for (size_t i = 0; i < stored.size(); ++i) {
        const auto& s = stored[i];
        if (!s.decoded.message || !s.decoded.message->part) {
            ordered.push_back({i, Single(s)});
            continue;
        }
        const auto& sms = *s.decoded.message;
        const Key key{s.storage, static_cast<int>(sms.kind), sms.address, sms.part->reference, sms.part->total};
        // A key seen for the first time gets its position recorded once.
        if (groups[key].empty()) firstSeen.push_back({i, key});
        groups[key].push_back(&s);
    }
    for (const auto& [at, key] : firstSeen) {
        auto parts = groups[key];
        std::stable_sort(parts.begin(), parts.end(), [](const StoredMessage* a, const StoredMessage* b) {
            return a->decoded.message->part->number < b->decoded.message->part->number;
        });
        // Whole only when the count equals total and the sorted numbers run 1..n: parts 1 and 3 of
        // 3, or 1, 2, 2 of 3, fail and each part is kept alone.
        bool whole = parts.size() == std::get<4>(key);
        for (size_t n = 0; whole && n < parts.size(); ++n)
            whole = parts[n]->decoded.message->part->number == n + 1;
        if (!whole) {
            // Parts missing or twice: each kept alone, marked, nothing guessed.
            for (const auto* p : parts) {
                Message m = Single(*p);
                m.incomplete = true;
                ordered.push_back({at, m});
            }
            continue;
        }
        // Status, storage and fields come from part 1; the later parts add their slot and text in
        // part order.
        Message m = Single(*parts[0]);
        for (size_t n = 1; n < parts.size(); ++n) {
            m.indexes.push_back(parts[n]->index);
            m.sms->text += parts[n]->decoded.message->text;
        }
        ordered.push_back({at, m});
    }
    // Stable sort by first-seen position keeps the listed order, with a broken group's parts side
    // by side at its first part's place.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, m] : ordered) out.push_back(std::move(m));
    return out;
}
