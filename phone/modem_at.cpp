/*
 * Simulates a phone's AT command interpreter over a byte stream. receive gathers bytes into lines,
 * answer checks the AT prefix and the extended command form, and run hands each command to its
 * handler: character set, phone book storage, read and write, message format, message storage and
 * message list. Syntax breaks are recorded as violations and answered with ERROR, while refusals a
 * phone would give come back as +CME or +CMS errors. Phone book entries live in content_, are
 * loaded from a file in folder_ on construction and rewritten there after each change. The public
 * calls take mutex_, and the helpers they call run under that lock.
 */
#include "phone/modem_at.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* OK = "\r\nOK\r\n";
constexpr const char* ERROR = "\r\nERROR\r\n";
// The longest command line the phone takes, as a modem's buffer would.
constexpr size_t LINE_MAX_BYTES = 556;
// Only a regular file of at most 1 << 20 = 1048576 bytes with this name in folder_ is loaded.
constexpr const char* BOOK_FILE = "phonebook";
constexpr size_t BOOK_FILE_MAX_BYTES = 1 << 20;
// The total shown beside each storage's used count in +CPMS, e.g. "2,30" for two messages.
constexpr unsigned MESSAGE_SLOTS = 30;
// The only types AT+CPBW takes. With 145 a leading '+' on the number is dropped before the number
// is checked.
constexpr int TYPE_UNKNOWN = 129;
constexpr int TYPE_INTERNATIONAL = 145;
constexpr int TYPE_NATIONAL = 161;

// Compared whole and case-sensitively against the quoted AT+CSCS parameter.
const char* const CHARACTER_SETS[] = {"GSM", "IRA", "UCS2"};

// +CME ERROR codes a phone book command gives.
enum CmeError {
    CME_NOT_ALLOWED = 3,
    CME_NOT_SUPPORTED = 4,
    CME_MEMORY_FULL = 20,
    CME_INVALID_INDEX = 21,
    CME_TEXT_TOO_LONG = 24,
    CME_INVALID_TEXT = 25,
    CME_DIAL_STRING_TOO_LONG = 26,
    CME_INVALID_DIAL_STRING = 27,
};
// +CMS ERROR codes of the message commands.
enum CmsError { CMS_NOT_ALLOWED = 302, CMS_INVALID_PDU_PARAMETER = 304, CMS_INVALID_INDEX = 321 };

// Cme(21) gives "\r\n+CME ERROR: 21\r\n". Cms and Info frame their text the same way.
std::string Cme(int code) { return "\r\n+CME ERROR: " + std::to_string(code) + "\r\n"; }
std::string Cms(int code) { return "\r\n+CMS ERROR: " + std::to_string(code) + "\r\n"; }
std::string Info(const std::string& line) { return "\r\n" + line + "\r\n"; }

// ASCII letters only, independent of locale.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// quoted lets Number refuse "1" given in quotes where a plain number is needed.
struct Parameter {
    std::string text;
    bool quoted = false;
};

// Splits "1,\"+49\",145" strictly: a quoted parameter is quoted whole, the
// others are digits or empty. False for anything else.
bool SplitParameters(const std::string& text, std::vector<Parameter>& out) {
    // Traced: "1,\"+49\",145" gives {1}, {+49, quoted}, {145}. An empty text gives one empty
    // parameter and "1," gives two. Quoted text may hold commas but no quote, and "\"a\"b" fails
    // since no comma follows the closing quote.
    out.clear();
    size_t i = 0;
    for (;;) {
        Parameter p;
        if (i < text.size() && text[i] == '"') {
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos) return false;
            p.text = text.substr(i + 1, end - i - 1);
            p.quoted = true;
            i = end + 1;
        } else {
            while (i < text.size() && text[i] != ',') {
                if (text[i] < '0' || text[i] > '9') return false;
                p.text += text[i++];
            }
        }
        out.push_back(p);
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

bool Number(const Parameter& p, unsigned max, unsigned& value) {
    // Unquoted text holds only digits after SplitParameters, so with at most six of them stoul
    // cannot throw or overflow.
    if (p.quoted || p.text.empty() || p.text.size() > 6) return false;
    value = static_cast<unsigned>(std::stoul(p.text));
    return value <= max;
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Four upper-case digits per unit, e.g. 0xE9 gives "00E9". The five bytes hold those digits and
// the terminator.
std::string Hex4(char16_t unit) {
    char text[5];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(unit));
    return text;
}

// Counts the octets of the hex PDU after its first octet and the service-centre octets that octet
// announces. For 40 hex digits starting "07", 20 - 1 - 7 = 12.
size_t TpduLength(const std::string& pdu) {
    const unsigned serviceCentre = static_cast<unsigned>(std::stoul(pdu.substr(0, 2), nullptr, 16));
    return pdu.size() / 2 - 1 - serviceCentre;
}

}  // namespace

ModemAt::ModemAt(ModemContent content, std::filesystem::path folder)
    : content_(std::move(content)), folder_(std::move(folder)) {
    load();
}

void ModemAt::reset() {
    // Restores the session settings: echo on, text mode, IRA, ME storages. Book content,
    // violations and the line count are kept.
    std::lock_guard lk(mutex_);
    pending_.clear();
    echo_ = true;
    pduMode_ = false;
    characterSet_ = "IRA";
    bookStorage_ = "ME";
    messageStorage_ = "ME";
}

std::string ModemAt::receive(const std::string& bytes) {
    std::lock_guard lk(mutex_);
    std::string out;
    for (char c : bytes) {
        // Echo is tested before the line is answered, so the carriage return ending "ATE0" is
        // still echoed and only later bytes are not.
        if (echo_) out += c;
        if (c == '\n') continue;  // a line feed after the carriage return is ignored, as modems do
        if (c != '\r') {
            // A line too long is kept only to its limit and refused whole.
            if (pending_.size() <= LINE_MAX_BYTES) pending_ += c;
            continue;
        }
        const std::string line = pending_;
        pending_.clear();
        if (line.size() > LINE_MAX_BYTES) {
            // Only the first 40 bytes go into the violation, and the line does not count in
            // linesAnswered_.
            out += violation(line.substr(0, 40) + "...", "a line longer than " + std::to_string(LINE_MAX_BYTES) + " bytes");
            continue;
        }
        ++linesAnswered_;
        // A lone carriage return yields an empty line, which answer refuses because it is shorter
        // than "AT".
        log("> " + line);
        const std::string reply = answer(line);
        log("< " + reply);
        out += reply;
    }
    return out;
}

void ModemAt::note(const std::string& text) {
    std::lock_guard lk(mutex_);
    log(text);
}

size_t ModemAt::linesAnswered() {
    std::lock_guard lk(mutex_);
    return linesAnswered_;
}

std::vector<std::string> ModemAt::violations() {
    std::lock_guard lk(mutex_);
    // A copy, so the caller reads it outside the lock.
    return violations_;
}

void ModemAt::setLog(std::string path) {
    std::lock_guard lk(mutex_);
    logPath_ = std::move(path);
}

ModemBook ModemAt::book(const std::string& storage) {
    std::lock_guard lk(mutex_);
    for (const auto& b : content_.books)
        if (b.storage == storage) return b;
    // A default ModemBook when no book has this storage.
    return {};
}

void ModemAt::log(const std::string& text) {
    // Appends one line per call, opening and closing the file each time. CR and LF are written as
    // \r and \n so a framed reply stays on one line.
    if (logPath_.empty()) return;
    std::FILE* file = std::fopen(logPath_.c_str(), "a");
    if (file == nullptr) return;
    std::string shown;
    for (char c : text) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    std::fprintf(file, "%s\n", shown.c_str());
    std::fclose(file);
}

std::string ModemAt::violation(const std::string& line, const std::string& why) {
    violations_.push_back(line + ": " + why);
    log("violation: " + line + ": " + why);
    // The caller passes this ERROR on as the line's reply.
    return ERROR;
}

// "AT", then nothing, E0/E1, or one extended command: +NAME with =?, ? or =...
std::string ModemAt::answer(const std::string& line) {
    // Only "AT" or "at". A mixed prefix such as "At" is a violation.
    if (line.size() < 2 || (line.compare(0, 2, "AT") != 0 && line.compare(0, 2, "at") != 0))
        return violation(line, "does not begin with AT");
    const std::string rest = line.substr(2);
    if (rest.empty()) return OK;
    if (rest == "E0" || rest == "E1" || rest == "e0" || rest == "e1") {
        echo_ = rest[1] == '1';
        return OK;
    }
    // Anything else after AT, such as "D123" or "E2", is a violation.
    if (rest[0] != '+') return violation(line, "not a command the phone knows");
    size_t end = 1;
    while (end < rest.size() && std::isalpha(static_cast<unsigned char>(rest[end]))) ++end;
    const std::string name = Upper(rest.substr(1, end - 1));
    const std::string tail = rest.substr(end);
    char kind;
    std::string parameters;
    // "=?" is tested before a plain '=' prefix, since it starts with '=' too.
    if (tail == "=?") kind = 't';
    else if (tail == "?") kind = 'r';
    else if (tail.rfind("=", 0) == 0) kind = 's', parameters = tail.substr(1);
    else return violation(line, "no =, ? or =? after the command's name");
    const std::string reply = run(name, kind, parameters);
    return reply.empty() ? violation(line, "not a command the phone knows, or malformed parameters") : reply;
}

ModemBook* ModemAt::selectedBook() {
    for (auto& b : content_.books)
        if (b.storage == bookStorage_) return &b;
    return nullptr;
}

// The answer to one command, or empty for one the phone does not know or
// whose parameters break the syntax (a violation).
std::string ModemAt::run(const std::string& name, char kind, const std::string& parameters) {
    std::vector<Parameter> p;
    // Set parameters are split once here for CSCS, CPBS and CMGF. The other handlers split the raw
    // text themselves.
    if (kind == 's' && !SplitParameters(parameters, p)) return {};
    if (name == "CSCS") {
        if (kind == 't') return Info("+CSCS: (\"GSM\",\"IRA\",\"UCS2\")") + OK;
        if (kind == 'r') return Info("+CSCS: \"" + characterSet_ + "\"") + OK;
        if (p.size() != 1 || !p[0].quoted) return {};
        // An unknown set in quotes is a phone refusal, CME 4; an unquoted one is a violation.
        if (std::find(std::begin(CHARACTER_SETS), std::end(CHARACTER_SETS), p[0].text) == std::end(CHARACTER_SETS))
            return Cme(CME_NOT_SUPPORTED);
        characterSet_ = p[0].text;
        return OK;
    }
    if (name == "CPBS") {
        if (kind == 't') {
            std::string list;
            for (const auto& b : content_.books) list += (list.empty() ? "\"" : ",\"") + b.storage + "\"";
            return Info("+CPBS: (" + list + ")") + OK;
        }
        if (kind == 'r') {
            const ModemBook* b = selectedBook();
            // Storage, used slots and total slots last - first + 1. Slots 1 to 100 with three
            // entries give "ME",3,100.
            return Info("+CPBS: \"" + bookStorage_ + "\"," + std::to_string(b->entries.size()) + "," +
                        std::to_string(b->last - b->first + 1)) +
                   OK;
        }
        if (p.size() != 1 || !p[0].quoted) return {};
        const bool known = std::any_of(content_.books.begin(), content_.books.end(),
                                       [&](const ModemBook& b) { return b.storage == p[0].text; });
        if (!known) return Cme(CME_NOT_SUPPORTED);
        bookStorage_ = p[0].text;
        return OK;
    }
    if (name == "CPBR") {
        const ModemBook* b = selectedBook();
        if (kind == 't')
            return Info("+CPBR: (" + std::to_string(b->first) + "-" + std::to_string(b->last) + ")," +
                        std::to_string(b->numberLength) + "," + std::to_string(b->nameLength)) +
                   OK;
        // The read form of CPBR and CPBW is unknown to the phone, so it counts as a violation.
        if (kind == 'r') return {};
        return phoneBookRead(parameters);
    }
    if (name == "CPBW") {
        if (kind == 't') {
            const ModemBook* b = selectedBook();
            return Info("+CPBW: (" + std::to_string(b->first) + "-" + std::to_string(b->last) + ")," +
                        std::to_string(b->numberLength) + ",(129,145,161)," + std::to_string(b->nameLength)) +
                   OK;
        }
        if (kind == 'r') return {};
        return phoneBookWrite(parameters);
    }
    if (name == "CMGF") {
        if (kind == 't') return Info("+CMGF: (0,1)") + OK;
        if (kind == 'r') return Info(std::string("+CMGF: ") + (pduMode_ ? "0" : "1")) + OK;
        unsigned mode = 0;
        // Only 0 or 1; 0 selects PDU mode, and "2" is a violation.
        if (p.size() != 1 || !Number(p[0], 1, mode)) return {};
        pduMode_ = mode == 0;
        return OK;
    }
    if (name == "CPMS") return messageStorage(kind, parameters);
    if (name == "CMGL") {
        if (kind != 's') return {};
        return messageList(parameters);
    }
    return {};
}

// In UCS2 each unit becomes four hex digits: "Jo" gives "004A006F". Otherwise units of 0x80 and
// up, and the quote, become '?' so the quoted field stays whole.
std::string ModemAt::nameOut(const std::u16string& name) const {
    std::string out;
    for (char16_t unit : name) {
        if (characterSet_ == "UCS2") out += Hex4(unit);
        else out += unit < 0x80 && unit != '"' ? static_cast<char>(unit) : '?';
    }
    return out;
}

// Outside UCS2, bytes 0x20 to 0x7F are taken as they are. In UCS2 the text must be groups of four
// hex digits, each group one unit.
bool ModemAt::nameIn(const std::string& text, std::u16string& name) const {
    name.clear();
    if (characterSet_ != "UCS2") {
        for (char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80 || c < 0x20) return false;
            name += static_cast<char16_t>(c);
        }
        return true;
    }
    if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end(), HexDigit)) return false;
    for (size_t i = 0; i < text.size(); i += 4)
        name += static_cast<char16_t>(std::stoul(text.substr(i, 4), nullptr, 16));
    return true;
}

// AT+CPBR=first[,last]: the entries in the range; +CME ERROR 21 outside the slots.
std::string ModemAt::phoneBookRead(const std::string& parameters) {
    std::vector<Parameter> p;
    const ModemBook* b = selectedBook();
    unsigned from = 0, to = 0;
    // One index reads one slot; a second sets the end of the range.
    if (!SplitParameters(parameters, p) || p.empty() || p.size() > 2 || !Number(p[0], 999999, from)) return {};
    to = from;
    if (p.size() == 2 && !Number(p[1], 999999, to)) return {};
    // The range must lie within first..last and be ordered. Empty slots in it are skipped, so a
    // range of empty slots answers only OK.
    if (from < b->first || to > b->last || from > to) return Cme(CME_INVALID_INDEX);
    std::string out;
    for (auto it = b->entries.lower_bound(from); it != b->entries.end() && it->first <= to; ++it)
        out += Info("+CPBR: " + std::to_string(it->first) + ",\"" + it->second.number + "\"," +
                    std::to_string(it->second.type) + ",\"" + nameOut(it->second.name) + "\"");
    return out + OK;
}

// AT+CPBW=index[,"number",type,"name"]: writes (or, with the index alone,
// clears) a slot; an empty index takes the first free slot.
std::string ModemAt::phoneBookWrite(const std::string& parameters) {
    std::vector<Parameter> p;
    ModemBook* b = selectedBook();
    // One parameter clears a slot and four write one. Two or three are a violation.
    if (!SplitParameters(parameters, p) || (p.size() != 1 && p.size() != 4)) return {};
    unsigned index = 0;
    if (!p[0].text.empty() && !Number(p[0], 999999, index)) return {};
    if (p.size() == 1) {
        // "AT+CPBW=" splits into one empty parameter: no slot to clear, a violation.
        if (p[0].text.empty()) return {};
        if (index < b->first || index > b->last) return Cme(CME_INVALID_INDEX);
        // Clearing a slot that is already empty still answers OK and saves.
        b->entries.erase(index);
        save();
        return OK;
    }
    unsigned type = 0;
    if (!p[1].quoted || !Number(p[2], 255, type) || !p[3].quoted) return {};
    if (type != TYPE_UNKNOWN && type != TYPE_INTERNATIONAL && type != TYPE_NATIONAL) return Cme(CME_NOT_ALLOWED);
    if (p[0].text.empty()) {
        // Takes the lowest slot from first upward without an entry. With slots 1 and 2 used, 3.
        for (unsigned i = b->first; i <= b->last && index == 0; ++i)
            if (!b->entries.count(i)) index = i;
        if (index == 0) return Cme(CME_MEMORY_FULL);
    }
    if (index < b->first || index > b->last) return Cme(CME_INVALID_INDEX);
    std::string number = p[1].text;
    // "+4930" with type 145 is stored as "4930". With 129 the '+' stays and fails the dial check,
    // CME 27.
    if (type == TYPE_INTERNATIONAL && !number.empty() && number[0] == '+') number.erase(0, 1);
    const bool dialable = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '*' || c == '#';
    });
    // The number is checked before the name, and the first failing check decides the error.
    if (!dialable) return Cme(CME_INVALID_DIAL_STRING);
    if (number.size() > b->numberLength) return Cme(CME_DIAL_STRING_TOO_LONG);
    std::u16string name;
    if (!nameIn(p[3].text, name)) return Cme(CME_INVALID_TEXT);
    if (name.size() > b->nameLength) return Cme(CME_TEXT_TOO_LONG);
    // Replaces any entry in the slot, then rewrites the whole file.
    b->entries[index] = {number, static_cast<int>(type), name};
    save();
    return OK;
}

// AT+CPMS: the storages to read (and two more, kept apart here) and their counts.
std::string ModemAt::messageStorage(char kind, const std::string& parameters) {
    std::string list;
    for (const auto& [storage, messages] : content_.messages) list += (list.empty() ? "\"" : ",\"") + storage + "\"";
    // "used,30" for a known storage, "0,0" otherwise.
    const auto counts = [this](const std::string& storage) {
        for (const auto& [name, messages] : content_.messages)
            if (name == storage) return std::to_string(messages.size()) + "," + std::to_string(MESSAGE_SLOTS);
        return std::string("0,0");
    };
    if (kind == 't') return Info("+CPMS: (" + list + "),(" + list + "),(" + list + ")") + OK;
    // All three storages are reported as the one selected in messageStorage_.
    if (kind == 'r')
        return Info("+CPMS: \"" + messageStorage_ + "\"," + counts(messageStorage_) + ",\"" + messageStorage_ + "\"," +
                    counts(messageStorage_) + ",\"" + messageStorage_ + "\"," + counts(messageStorage_)) +
               OK;
    std::vector<Parameter> p;
    if (!SplitParameters(parameters, p) || p.empty() || p.size() > 3) return {};
    // Every storage given must be known, else CMS 302. Only the first becomes messageStorage_:
    // "SM","ME" selects SM.
    for (const auto& one : p) {
        if (!one.quoted) return {};
        const bool known = std::any_of(content_.messages.begin(), content_.messages.end(),
                                       [&](const auto& m) { return m.first == one.text; });
        if (!known) return Cms(CMS_NOT_ALLOWED);
    }
    messageStorage_ = p[0].text;
    const std::string c = counts(messageStorage_);
    return Info("+CPMS: " + c + "," + c + "," + c) + OK;
}

// AT+CMGL=stat in PDU mode: each message with that status (4: all), its
// header line and its PDU.
std::string ModemAt::messageList(const std::string& parameters) {
    std::vector<Parameter> p;
    if (!SplitParameters(parameters, p) || p.size() != 1) return {};
    // In text mode the status is a quoted word; the phone takes either form
    // only in its own mode.
    if (!pduMode_) return p[0].quoted ? Cms(CMS_NOT_ALLOWED) : Cms(CMS_INVALID_PDU_PARAMETER);
    unsigned status = 0;
    // In PDU mode a quoted status gives CMS 304, while an unquoted one above 4, or empty, is a
    // violation.
    if (!Number(p[0], 4, status)) return p[0].quoted ? Cms(CMS_INVALID_PDU_PARAMETER) : std::string();
    std::string out;
    for (const auto& [storage, messages] : content_.messages) {
        if (storage != messageStorage_) continue;
        // Status 4 lists all. Each message gets an info line with index, status, an empty field
        // and its TPDU length, then its PDU on its own line.
        for (const auto& m : messages)
            if (status == 4 || m.status == status)
                out += Info("+CMGL: " + std::to_string(m.index) + "," + std::to_string(m.status) + ",," +
                            std::to_string(TpduLength(m.pdu))) +
                       m.pdu + "\r\n";
    }
    (void)CMS_INVALID_INDEX;
    return out + OK;
}

// The file keeps one entry a line: storage, slot, type, number, the name's
// UTF-16 units in hexadecimal ("-" for none).
void ModemAt::save() {
    // Without a folder nothing is written, and load reads nothing either.
    if (folder_.empty()) return;
    std::ostringstream out;
    for (const auto& b : content_.books)
        for (const auto& [index, e] : b.entries) {
            std::string name;
            for (char16_t unit : e.name) name += Hex4(unit);
            // A slot 3 entry in ME with type 145, number 4930 and name "Jo" is written as "ME 3
            // 145 4930 004A006F".
            out << b.storage << ' ' << index << ' ' << e.type << ' ' << e.number << ' ' << (name.empty() ? "-" : name)
                << '\n';
        }
    const std::filesystem::path path = folder_ / BOOK_FILE;
    std::error_code error;
    if (std::filesystem::is_symlink(path, error)) return;  // never written through a link
    // The file is truncated and holds every book's entries after each save.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out.str();
}

// A saved phone book replaces the sample's entries; lines that are not an
// entry of a known storage within its limits are skipped.
void ModemAt::load() {
    if (folder_.empty()) return;
    const std::filesystem::path path = folder_ / BOOK_FILE;
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // A missing file, anything but a regular file (symlink_status does not follow a link), or one
    // over the limit leaves the sample entries as they are.
    if (error || !std::filesystem::is_regular_file(status) || std::filesystem::file_size(path, error) > BOOK_FILE_MAX_BYTES)
        return;
    // Once the file is accepted every book is emptied, even if none of its lines turn out valid.
    for (auto& b : content_.books) b.entries.clear();
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string storage, number, name;
        unsigned index = 0;
        int type = 0;
        // Lines with fewer than five whitespace-separated fields, or a non-numeric slot or type,
        // are skipped. Extra fields are ignored.
        if (!(in >> storage >> index >> type >> number >> name)) continue;
        for (auto& b : content_.books) {
            std::u16string units;
            // "-" stands for an empty name. Any other name must be groups of four hex digits.
            const bool hex = name == "-" || (name.size() % 4 == 0 && std::all_of(name.begin(), name.end(), HexDigit));
            if (b.storage != storage || index < b.first || index > b.last || !hex || number.size() > b.numberLength)
                continue;
            for (size_t i = 0; name != "-" && i < name.size(); i += 4)
                units += static_cast<char16_t>(std::stoul(name.substr(i, 4), nullptr, 16));
            if (units.size() > b.nameLength) continue;
            // A later line for the same storage and slot replaces an earlier one. The type is not
            // checked against the three that AT+CPBW takes.
            b.entries[index] = {number, type, units};
        }
    }
}
