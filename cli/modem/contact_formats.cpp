/*
 * Converts phone book contacts to and from vCard 3.0, CSV and JSON text. Contacts_Write builds
 * each vCard with VcardOf (each line escaped, then folded), each CSV row with Csv_Field, or one
 * JSON array. Contacts_Read checks the whole input for UTF-8 and then hands it to ReadVcards,
 * ReadCsv or ReadJson. The storage name and slot travel as two extra vCard properties, CSV columns
 * or JSON keys, so a file written here reads back with them. Each reader reports bad input by
 * throwing InputError; slots are bounded by MAX_INDEX and the contact count by MAX_CONTACTS.
 */
#include "modem/contact_formats.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "modem/csv_field.h"
#include "modem/text_codes.h"

namespace {

// Extra vCard properties that carry the storage and the slot; they must stay upper case because
// TakeProperty compares them with an uppercased property name.
constexpr const char* STORAGE_PROPERTY = "X-CORVANE-STORAGE";
constexpr const char* INDEX_PROPERTY = "X-CORVANE-INDEX";
// The vCard content-line limit in octets, the CRLF not counted.
constexpr size_t VCARD_LINE_OCTETS = 75;
// Checked in Contacts_Read on the contacts produced, after parsing.
constexpr size_t MAX_CONTACTS = 100000;
// Upper bound passed to AtNumber for a slot read from vCard or CSV, and compared directly for
// JSON.
constexpr unsigned long MAX_INDEX = 100000;

// --- vCard ---

std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Backslash, comma and semicolon get a backslash before them, a newline becomes the two
        // characters \n and a CR is dropped, so a;b CR LF c becomes a\;b\nc.
        if (c == '\\' || c == ',' || c == ';') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') continue;
        out += c;
    }
    return out;
}

// Folds a content line at 75 octets, never inside a UTF-8 character.
std::string Fold(const std::string& line) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        // Sequence length from the UTF-8 lead byte; take clips it at the string's end so a cut-off
        // sequence never reads past it.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t take = std::min(length, line.size() - i);
        // A fold adds CRLF and one space, and that space is the new line's first octet, hence
        // column restarts at 1; an 80-octet ASCII line gives 75 octets, the fold, then the last 5.
        if (column + take > VCARD_LINE_OCTETS) {
            out += "\r\n ";
            column = 1;
        }
        out.append(line, i, take);
        column += take;
        i += take;
    }
    // Every content line ends in CRLF, including one shorter than the limit.
    return out + "\r\n";
}

// When the name is empty the number fills FN and N, so the card still shows something.
std::string VcardOf(const Contact& c) {
    const std::string shown = c.name.empty() ? c.number : c.name;
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    card += Fold("FN:" + EscapeValue(shown));
    // The shown text fills only the family-name component of N; the four semicolons leave the
    // other components empty.
    card += Fold("N:" + EscapeValue(shown) + ";;;;");
    card += Fold("TEL;TYPE=VOICE:" + EscapeValue(c.number));
    if (!c.storage.empty()) card += Fold(std::string(STORAGE_PROPERTY) + ":" + EscapeValue(c.storage));
    // Index 0 stands for no slot and is not written; ReadVcards then leaves the index at 0.
    if (c.index != 0) card += Fold(std::string(INDEX_PROPERTY) + ":" + std::to_string(c.index));
    return card + "END:VCARD\r\n";
}

// A backslash takes the next character as it is, except n or N which give a newline; a backslash
// at the very end is kept, so a\;b\nc gives a;b, a newline, then c.
std::string UnescapeValue(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += (next == 'n' || next == 'N') ? '\n' : next;
    }
    return out;
}

// Splits on LF with every CR dropped; a line whose next line starts with a space or tab is joined
// to it with that one white-space character removed, and empty lines are not returned.
std::vector<std::string> UnfoldedLines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i <= bytes.size(); ++i) {
        // Past the end a virtual LF flushes the last line even when the file has no final line
        // break.
        const char c = i < bytes.size() ? bytes[i] : '\n';
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        const bool continued = i + 1 < bytes.size() && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t');
        if (continued) {
            ++i;  // the fold's white space
            continue;
        }
        if (!line.empty()) lines.push_back(line);
        line.clear();
    }
    return lines;
}

// ASCII only; bytes of UTF-8 sequences pass unchanged.
std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Properties gathered between BEGIN and END; fallbackName comes from N and is used only when FN is
// absent or empty, and numbers keeps each TEL in file order.
struct Card {
    std::string name, fallbackName, storage;
    unsigned long index = 0;
    std::vector<std::string> numbers;
};

// The name before ':' is uppercased and cut at the first ';', so tel;type=cell:123 matches TEL
// with its parameters dropped; the value keeps its case and any later ':' characters, and other
// properties are ignored.
void TakeProperty(Card& card, const std::string& line, size_t lineNumber) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) throw InputError("vCard line " + std::to_string(lineNumber) + " has no ':'");
    const std::string head = Upper(line.substr(0, colon));
    const std::string property = head.substr(0, head.find(';'));
    const std::string value = line.substr(colon + 1);
    if (property == "FN") card.name = UnescapeValue(value);
    else if (property == "N") card.fallbackName = UnescapeValue(value.substr(0, value.find(';')));
    else if (property == "TEL") card.numbers.push_back(UnescapeValue(value));
    else if (property == STORAGE_PROPERTY) card.storage = UnescapeValue(value);
    else if (property == INDEX_PROPERTY && !AtNumber(value, MAX_INDEX, card.index))
        throw InputError("vCard line " + std::to_string(lineNumber) + ": the slot is not a number");
}

// Lines outside a card are skipped; number counts the unfolded non-empty lines, and that count is
// what the error messages cite.
std::vector<Contact> ReadVcards(const std::string& bytes) {
    std::vector<Contact> contacts;
    std::optional<Card> card;
    size_t number = 0;
    for (const auto& line : UnfoldedLines(bytes)) {
        ++number;
        const std::string upper = Upper(line);
        // Compared uppercased, so begin:vcard opens a card as well.
        if (upper == "BEGIN:VCARD") {
            if (card) throw InputError("vCard line " + std::to_string(number) + ": a card inside a card");
            card = Card{};
            continue;
        }
        if (upper == "END:VCARD") {
            if (!card) throw InputError("vCard line " + std::to_string(number) + ": END without BEGIN");
            const std::string name = card->name.empty() ? card->fallbackName : card->name;
            // Each TEL becomes its own contact in TEL order, so a card naming slot 5 with two
            // numbers gives indexes 5 then 0; a card with no TEL adds nothing.
            for (size_t i = 0; i < card->numbers.size(); ++i) {
                // Only a card's first number goes back to the slot it names.
                contacts.push_back({card->storage, i == 0 ? card->index : 0, name, card->numbers[i]});
            }
            card.reset();
            continue;
        }
        if (card) TakeProperty(*card, line, number);
    }
    // A BEGIN without a matching END anywhere after it is an error, not a dropped card.
    if (card) throw InputError("the vCard file ends inside a card");
    return contacts;
}

// --- CSV ---


std::vector<std::vector<std::string>> CsvRows(const std::string& bytes) {
    // Commas and LF separate only outside quotes, and a CR outside quotes is dropped; inside
    // quotes a doubled quote gives one quote and every other byte, line breaks included, is kept.
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (quoted) {
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') field += bytes[++i];
            else if (c == '"') quoted = false;
            else field += c;
            continue;
        }
        // A quote opens quoting wherever it appears in a field, not only at its start, and the
        // quote itself is not kept.
        if (c == '"') quoted = true;
        else if (c == ',') row.push_back(std::move(field)), field.clear();
        else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') field += c;
    }
    if (quoted) throw InputError("the CSV file ends inside a quoted field");
    // A last line without a line break still becomes a row; a file ending in LF adds no empty row,
    // while a blank line inside the file gives a row of one empty field.
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

std::vector<Contact> ReadCsv(const std::string& bytes) {
    const auto rows = CsvRows(bytes);
    if (rows.empty()) return {};
    // Columns are found by exact, case-sensitive header names in any order; when a name repeats,
    // its last column wins, and -1 marks an absent column.
    int name = -1, number = -1, storage = -1, index = -1;
    for (size_t i = 0; i < rows[0].size(); ++i) {
        const std::string column = rows[0][i];
        if (column == "name") name = static_cast<int>(i);
        if (column == "number") number = static_cast<int>(i);
        if (column == "storage") storage = static_cast<int>(i);
        if (column == "index") index = static_cast<int>(i);
    }
    // storage and index may be absent; name and number may not.
    if (name < 0 || number < 0) throw InputError("the CSV file's first line must name the columns name and number");
    std::vector<Contact> contacts;
    for (size_t r = 1; r < rows.size(); ++r) {
        const auto& row = rows[r];
        // A cell of an absent column, or past the end of a short row, reads as empty.
        const auto cell = [&row](int at) { return at >= 0 && static_cast<size_t>(at) < row.size() ? row[at] : ""; };
        Contact c{cell(storage), 0, cell(name), cell(number)};
        // An empty index cell leaves 0, meaning no slot; r + 1 is the row's position with the
        // header counted as 1.
        if (!cell(index).empty() && !AtNumber(cell(index), MAX_INDEX, c.index))
            throw InputError("CSV line " + std::to_string(r + 1) + ": the index is not a number");
        contacts.push_back(c);
    }
    return contacts;
}

// --- JSON ---

std::vector<Contact> ReadJson(const std::string& bytes) {
    // With no callback and exceptions off, parse returns a discarded value on malformed JSON
    // instead of throwing, so the one InputError below covers bad text and a non-array alike.
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_array()) throw InputError("the JSON file is not an array of contacts");
    std::vector<Contact> contacts;
    for (const auto& item : document) {
        if (!item.is_object() || !item.contains("name") || !item.contains("number") || !item["name"].is_string() ||
            !item["number"].is_string())
            throw InputError("a JSON contact must be an object with the strings name and number");
        Contact c;
        c.name = item["name"].get<std::string>();
        c.number = item["number"].get<std::string>();
        // A storage that is not a string is ignored without an error.
        if (item.contains("storage") && item["storage"].is_string()) c.storage = item["storage"].get<std::string>();
        // The index is read only when it is a non-negative integer; a negative, fractional or
        // string index is ignored and leaves 0.
        if (item.contains("index") && item["index"].is_number_unsigned()) {
            const auto index = item["index"].get<uint64_t>();
            if (index > MAX_INDEX) throw InputError("a JSON contact's index is larger than a slot can be");
            c.index = static_cast<unsigned long>(index);
        }
        contacts.push_back(c);
    }
    return contacts;
}

}  // namespace

// On false, format keeps the value it had.
bool ContactFormat_Parse(const std::string& name, ContactFormat& format) {
    if (name == "vcf") format = ContactFormat::Vcf;
    else if (name == "csv") format = ContactFormat::Csv;
    else if (name == "json") format = ContactFormat::Json;
    else return false;
    return true;
}

// The extension match ignores ASCII case, so BOOK.CSV reads as CSV; any other name, one without an
// extension included, is taken as vCard.
ContactFormat ContactFormat_OfFile(const std::string& path) {
    const auto endsWith = [&path](const std::string& end) {
        return path.size() >= end.size() && Upper(path.substr(path.size() - end.size())) == Upper(end);
    };
    if (endsWith(".csv")) return ContactFormat::Csv;
    if (endsWith(".json")) return ContactFormat::Json;
    return ContactFormat::Vcf;
}

std::string Contacts_Write(const std::vector<Contact>& contacts, ContactFormat format) {
    std::string out;
    if (format == ContactFormat::Vcf) {
        for (const auto& c : contacts) out += VcardOf(c);
        return out;
    }
    if (format == ContactFormat::Csv) {
        // The header names the columns ReadCsv looks for; the index is written even when it is 0.
        out = "storage,index,name,number\r\n";
        for (const auto& c : contacts)
            out += Csv_Field(c.storage) + "," + std::to_string(c.index) + "," + Csv_Field(c.name) + "," +
                   Csv_Field(c.number) + "\r\n";
        return out;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& c : contacts)
        list.push_back({{"storage", c.storage}, {"index", c.index}, {"name", c.name}, {"number", c.number}});
    // ensure_ascii false keeps UTF-8 text as it is, and the replace handler turns invalid UTF-8
    // into U+FFFD instead of throwing.
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::vector<Contact> Contacts_Read(const std::string& bytes, ContactFormat format) {
    // The encoding check covers the whole input before any format parser sees it.
    if (!Utf8_CodePoints(bytes)) throw InputError("the contacts file is not UTF-8 text");
    std::vector<Contact> contacts = format == ContactFormat::Vcf   ? ReadVcards(bytes)
                                    : format == ContactFormat::Csv ? ReadCsv(bytes)
                                                                   : ReadJson(bytes);
    // The limit applies to contacts produced, so a vCard with several TEL lines counts each
    // number.
    if (contacts.size() > MAX_CONTACTS) throw InputError("the contacts file holds more contacts than a phone can");
    return contacts;
}
