/*
 * Wraps an AtChannel to reach the phone's contact storages. The constructor asks for the current
 * character set and switches to UCS-2, or else GSM, when offered; `ucs2_` then decides how every
 * name is encoded and decoded, so it must be built before any read or write. `read` selects a
 * storage, parses its limits from AT+CPBR=? and fetches the slots in blocks, while `write` selects
 * the storage again and sends one AT+CPBW. `Misfit` checks a contact against those limits without
 * touching the phone, and the destructor restores the set the phone had.
 */
#include "modem/phone_book.h"

#include <algorithm>

#include "modem/text_codes.h"

namespace {

constexpr const char* UCS2_SET = "UCS2";
constexpr const char* GSM_SET = "GSM";
// Entries asked for in one AT+CPBR: a reply of a bounded size.
constexpr unsigned long READ_BLOCK = 50;
// Upper bounds passed to AtNumber: a slot number above 100000 or a length above 1000 makes the
// reply count as garbled.
constexpr unsigned long MAX_SLOT = 100000;
constexpr unsigned long MAX_LENGTH = 1000;

// Accepts digits plus '*', '#' and '+'; an empty number is refused.
bool ValidNumberText(const std::string& number) {
    if (number.empty()) return false;
    return std::all_of(number.begin(), number.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#' || c == '+'; });
}

// Expects exactly one line such as `+CPBR: (1-250),40,18`: the slots 1 to 250, numbers of up to 40
// digits and names of up to 18 characters. Size 5 is the shortest range form, "(a-b)".
PhoneBookLimits ParseLimits(const std::vector<std::string>& lines, const std::string& storage) {
    const auto found = AtLines_WithPrefix(lines, "+CPBR: ");
    if (found.size() != 1) throw ModemError(ModemFault::Garbled, "the phone did not tell the limits of " + storage);
    const auto fields = AtFields_Split(found[0]);
    PhoneBookLimits limits;
    bool ok = fields.size() >= 3;
    if (ok) {
        std::string range = fields[0].text;
        ok = range.size() >= 5 && range.front() == '(' && range.back() == ')';
        // The parentheses are stripped; when they are absent the range is left empty, so the dash
        // search fails and `ok` stays false.
        range = ok ? range.substr(1, range.size() - 2) : "";
        const size_t dash = range.find('-');
        ok = ok && dash != std::string::npos && AtNumber(range.substr(0, dash), MAX_SLOT, limits.first) &&
             AtNumber(range.substr(dash + 1), MAX_SLOT, limits.last) && limits.first <= limits.last &&
             AtNumber(fields[1].text, MAX_LENGTH, limits.numberLength) &&
             AtNumber(fields[2].text, MAX_LENGTH, limits.nameLength);
    }
    if (!ok) throw ModemError(ModemFault::Garbled, "the phone told limits of " + storage + " the tool cannot read");
    return limits;
}

}  // namespace

// Example: "+4930" gives {"4930", 145}; any other number, the empty one included, is returned
// unchanged with type 129.
std::pair<std::string, int> Contact_PhoneNumber(const std::string& number) {
    if (!number.empty() && number[0] == '+') return {number.substr(1), NUMBER_TYPE_INTERNATIONAL};
    return {number, NUMBER_TYPE_UNKNOWN};
}

PhoneBook::PhoneBook(AtChannel& at) : at_(at) {
    // A missing or empty reply leaves `originalSet_` empty, which the destructor reads as nothing
    // to restore.
    const auto current = AtLines_WithPrefix(at_.command("AT+CSCS?"), "+CSCS: ");
    if (!current.empty()) {
        const auto fields = AtFields_Split(current[0]);
        if (!fields.empty()) originalSet_ = fields[0].text;
    }
    const auto offered = AtLines_WithPrefix(at_.command("AT+CSCS=?"), "+CSCS: ");
    // When no set is offered, neither is chosen: `ucs2_` stays false and the phone keeps its
    // current set.
    const auto sets = offered.empty() ? std::vector<std::string>{} : AtList_Names(offered[0]);
    const auto has = [&sets](const char* set) { return std::find(sets.begin(), sets.end(), set) != sets.end(); };
    ucs2_ = has(UCS2_SET);
    const char* chosen = ucs2_ ? UCS2_SET : has(GSM_SET) ? GSM_SET : nullptr;
    // The set is switched only when it differs from the current one.
    if (chosen != nullptr && originalSet_ != chosen) at_.command(std::string("AT+CSCS=\"") + chosen + "\"");
}

// The character set the phone had is given back; a phone already gone is left.
PhoneBook::~PhoneBook() {
    const std::string chosen = ucs2_ ? UCS2_SET : GSM_SET;
    if (originalSet_.empty() || originalSet_ == chosen) return;
    // A destructor may run while an exception unwinds, so a failure here is swallowed rather than
    // thrown.
    try {
        at_.command("AT+CSCS=\"" + originalSet_ + "\"");
    } catch (const std::exception&) {
    }
}

std::vector<std::string> PhoneBook::storages() {
    // Only the first listing line is used.
    const auto found = AtLines_WithPrefix(at_.command("AT+CPBS=?"), "+CPBS: ");
    if (found.empty()) throw ModemError(ModemFault::Garbled, "the phone did not list its phone books");
    return AtList_Names(found[0]);
}

std::string PhoneBook::decodeName(const std::string& text) const {
    if (!ucs2_) {
        // Outside UCS-2 the reply's bytes are taken as septets as they stand.
        std::vector<uint8_t> septets(text.begin(), text.end());
        return Gsm7_Decode(septets);
    }
    // In UCS-2 each name is hex text, four hex digits per UTF-16 unit: "0041" is one unit.
    const auto bytes = Hex_Decode(text);
    if (!bytes) throw ModemError(ModemFault::Garbled, "the phone sent a name that is not UCS-2 text");
    return Ucs2_Decode(bytes->data(), bytes->size());
}

std::string PhoneBook::encodeName(const std::string& name) const {
    // The dereference relies on the precondition that Misfit has accepted the name.
    if (ucs2_) return Hex_Encode(*Ucs2_Encode(name));
    const auto septets = Gsm7_Encode(name);
    return std::string(septets->begin(), septets->end());
}

PhoneBookStorage PhoneBook::read(const std::string& storage) {
    at_.command("AT+CPBS=\"" + storage + "\"");
    PhoneBookStorage book;
    book.name = storage;
    book.limits = ParseLimits(at_.command("AT+CPBR=?"), storage);
    // Blocks of 50: slots 1 to 120 are read as 1-50, 51-100 and 101-120.
    for (unsigned long from = book.limits.first; from <= book.limits.last; from += READ_BLOCK) {
        const unsigned long to = std::min(book.limits.last, from + READ_BLOCK - 1);
        std::vector<std::string> lines;
        try {
            lines = at_.command("AT+CPBR=" + std::to_string(from) + "," + std::to_string(to));
        } catch (const ModemError& e) {
            // A block of empty slots is "not found" on some phones.
            if (e.fault != ModemFault::Refused) throw;
            // Skipping the block still advances `from` through the loop step.
            continue;
        }
        for (const auto& entry : AtLines_WithPrefix(lines, "+CPBR: ")) {
            const auto fields = AtFields_Split(entry);
            Contact c;
            c.storage = storage;
            unsigned long type = 0;
            // An entry must carry its slot inside the block requested and a type of at most 255;
            // anything else aborts the whole read.
            if (fields.size() < 4 || !AtNumber(fields[0].text, MAX_SLOT, c.index) || c.index < from || c.index > to ||
                !AtNumber(fields[2].text, 255, type))
                throw ModemError(ModemFault::Garbled, "the phone sent a phone book entry the tool cannot read");
            c.number = fields[1].text;
            // The '+' is put back for type 145, so the number round-trips through
            // Contact_PhoneNumber on a later write.
            if (type == NUMBER_TYPE_INTERNATIONAL && !c.number.empty() && c.number[0] != '+') c.number = "+" + c.number;
            c.name = decodeName(fields[3].text);
            book.contacts.push_back(c);
        }
    }
    // Sorting keeps the "slot order" that PhoneBookStorage promises even when the phone answers
    // out of order.
    std::stable_sort(book.contacts.begin(), book.contacts.end(),
                     [](const Contact& a, const Contact& b) { return a.index < b.index; });
    return book;
}

std::string PhoneBook::Misfit(const Contact& contact, const PhoneBookLimits& limits, bool ucs2) {
    const auto [digits, type] = Contact_PhoneNumber(contact.number);
    (void)type;
    // Only one leading '+' is stripped, so a '+' inside, as in "+49+1", is refused.
    if (!ValidNumberText(digits) || digits.find('+') != std::string::npos)
        return "the number '" + contact.number + "' holds characters a phone number cannot";
    if (digits.size() > limits.numberLength)
        return "the number has " + std::to_string(digits.size()) + " digits; the phone takes " +
               std::to_string(limits.numberLength);
    size_t length = 0;
    if (ucs2) {
        const auto units = Ucs2_Encode(contact.name);
        if (!units) return "the name is not UTF-8 text";
        // UCS-2 units are two bytes each, so the byte count is halved to give characters.
        length = units->size() / 2;
    } else {
        const auto septets = Gsm7_Encode(contact.name);
        if (!septets) return "the name has characters the phone's character set lacks";
        length = septets->size();
    }
    if (length > limits.nameLength)
        return "the name has " + std::to_string(length) + " characters; the phone takes " +
               std::to_string(limits.nameLength);
    return {};
}

void PhoneBook::write(const Contact& contact) {
    const auto [digits, type] = Contact_PhoneNumber(contact.number);
    // The storage is chosen for every write: the last one read may be another.
    at_.command("AT+CPBS=\"" + contact.storage + "\"");
    // Example: slot 5 holding "+4930" sends AT+CPBW=5,"4930",145,"<encoded name>".
    at_.command("AT+CPBW=" + std::to_string(contact.index) + ",\"" + digits + "\"," + std::to_string(type) + ",\"" +
                encodeName(contact.name) + "\"");
}
