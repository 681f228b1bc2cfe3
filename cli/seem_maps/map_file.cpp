/*
 * Reads a seem map, a TOML file that describes records and the fields in them, into a SeemMap plus
 * a list of problems with their lines. SeemMap_Read loads the file, and SeemMap_Parse hands the
 * parsed table to ReadMap. ReadMap reads the [map] head, each [[record]] and each [[field]]
 * through a TableReader that checks types and ranges and notes each key it asks for, so leftover
 * keys are reported as unknown. Whole-map checks follow: duplicate names, then fields against
 * their records and each other. Problems accumulate in one bounded list and come back sorted by
 * line.
 */
#include "seem_maps/map_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/core.h>

// toml++ in its header-only form, in this one source file: the tool needs no
// shared library of it, on Linux or Windows. Its formatters are not used.
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace {

constexpr int64_t NUMBER_16_MAX = 0xFFFF;
// Offsets are 16 bits, so a record holds at most 0x10000 bytes, at offsets 0 to 0xFFFF.
constexpr int64_t RECORD_LENGTH_MAX = 0x10000;  // a record's offsets are 16 bits
constexpr int64_t INTEGER_LENGTH_MAX = 8;
constexpr int64_t ENUM_LENGTH_MAX = 8;
constexpr size_t WORD_MAX = 64;
constexpr size_t TEXT_MAX = 2000;     // a description, warning, source or licence
constexpr size_t ENUM_NAMES_MAX = 256;
constexpr size_t LIST_MAX = 64;       // models, firmware

// The problems found so far, bounded.
class Problems {
public:
    // Past SEEM_MAP_MAX_PROBLEMS a problem is only counted, so a badly broken map cannot grow the
    // list without bound.
    void add(uint32_t line, std::string message) {
        if (list_.size() < SEEM_MAP_MAX_PROBLEMS) list_.push_back({line, std::move(message)});
        else ++dropped_;
    }
    std::vector<MapProblem> take() {
        std::stable_sort(list_.begin(), list_.end(), [](auto& a, auto& b) { return a.line < b.line; });
        // The count of dropped problems is appended after sorting, so it always comes last.
        if (dropped_ > 0) list_.push_back({0, fmt::format("{} more problems not shown", dropped_)});
        return std::move(list_);
    }

private:
    std::vector<MapProblem> list_;
    size_t dropped_ = 0;
};

// toml++ keeps the source position of each node; lines count from 1.
uint32_t LineOf(const toml::node& node) { return static_cast<uint32_t>(node.source().begin.line); }

// Printable text only: a map's words are shown on a terminal.
bool Printable(const std::string& text) {
    // Bytes 0x00 to 0x1F and 0x7F are refused. Bytes from 0x80 up are allowed, so UTF-8 text
    // passes.
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "0032_0001" and the like: a word that `seem show` takes for a record.
bool LooksLikeAddress(const std::string& name) {
    const auto underscore = name.find('_');
    // Matches one to four hex digits, an underscore, then one to four hex digits. "ab_1" and
    // "dead_beef" match; "temp_1" and "cafe_" do not.
    if (underscore == std::string::npos || underscore == 0 || underscore > 4) return false;
    const size_t tail = name.size() - underscore - 1;
    return tail >= 1 && tail <= 4 && std::all_of(name.begin(), name.begin() + underscore, IsHex) &&
           std::all_of(name.begin() + underscore + 1, name.end(), IsHex);
}

bool NameCharacters(const std::string& name) {
    // At most WORD_MAX (64) bytes, a letter first, then letters, digits, '_', '.' or '-'.
    return !name.empty() && name.size() <= WORD_MAX && std::isalpha(static_cast<unsigned char>(name[0])) &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
           });
}

// The keys of one table, each read once; what is left unread is unknown.
class TableReader {
public:
    // `what` names the table in messages. The table and the Problems list are held by reference
    // and must outlive the reader.
    TableReader(const toml::table& table, std::string what, Problems& problems)
        : table_(table), what_(std::move(what)), problems_(problems) {}

    uint32_t line() const { return LineOf(table_); }
    bool has(const char* key) const { return table_.contains(key); }

    // Each reading method goes through take, so its key counts as read even when it is missing or
    // of the wrong kind. On a problem, the method records it at the node's line and returns no
    // value.
    std::optional<std::string> text(const char* key, bool required, size_t maxLength = TEXT_MAX) {
        const toml::node* node = take(key, required);
        if (node == nullptr) return std::nullopt;
        const auto* value = node->as_string();
        if (value == nullptr) return wrong(*node, key, "a string");
        const std::string& text = value->get();
        // The limit counts bytes, not characters.
        if (text.size() > maxLength)
            return fail(*node, fmt::format("{} of {}: longer than {} bytes", key, what_, maxLength));
        if (!Printable(text)) return fail(*node, fmt::format("{} of {}: holds a control character", key, what_));
        return text;
    }

    std::optional<int64_t> integer(const char* key, bool required, int64_t min, int64_t max) {
        const toml::node* node = take(key, required);
        if (node == nullptr) return std::nullopt;
        const auto* value = node->as_integer();
        if (value == nullptr) return wrong(*node, key, "an integer");
        const int64_t number = value->get();
        if (number < min || number > max)
            return fail(*node, fmt::format("{} of {}: {} is outside {} to {}", key, what_, number, min, max));
        return number;
    }

    std::optional<bool> boolean(const char* key) {
        const toml::node* node = take(key, false);
        if (node == nullptr) return std::nullopt;
        const auto* value = node->as_boolean();
        if (value == nullptr) return wrong(*node, key, "true or false");
        return value->get();
    }

    std::vector<std::string> texts(const char* key, bool required) {
        std::vector<std::string> list;
        const toml::node* node = take(key, required);
        if (node == nullptr) return list;
        const auto* array = node->as_array();
        // A value of the wrong kind yields an empty list. A bad item stops the reading, leaving
        // only the items before it in the list.
        if (array == nullptr) return wrong(*node, key, "a list of strings"), list;
        if (array->size() > LIST_MAX) return fail(*node, fmt::format("{} of {}: more than {}", key, what_, LIST_MAX)), list;
        for (const toml::node& item : *array) {
            const auto* value = item.as_string();
            if (value == nullptr || value->get().size() > WORD_MAX || !Printable(value->get()))
                return wrong(item, key, "a list of short printable strings"), list;
            list.push_back(value->get());
        }
        // An empty required list is reported but still returned.
        if (required && list.empty()) fail(*node, fmt::format("{} of {}: the list is empty", key, what_));
        return list;
    }

    const toml::table* table(const char* key, bool required) {
        const toml::node* node = take(key, required);
        if (node == nullptr) return nullptr;
        if (!node->is_table()) return wrong(*node, key, "a table"), nullptr;
        return node->as_table();
    }

    // A key of this table that the map's type does not take.
    void refuse(const char* key, const std::string& why) {
        // A present key is marked read, so reportUnknownKeys does not also call it unknown. An
        // absent key is no problem.
        if (const toml::node* node = table_.get(key)) {
            read_.insert(key);
            fail(*node, fmt::format("{} of {}: {}", key, what_, why));
        }
    }

    // Keys left unjudged (a field whose type is unknown).
    void skip(std::initializer_list<const char*> keys) { read_.insert(keys.begin(), keys.end()); }

    void reportUnknownKeys() {
        // Walks the table's own keys. Any key not in read_ was never asked for by name.
        for (const auto& [key, node] : table_)
            if (read_.count(std::string(key.str())) == 0)
                problems_.add(LineOf(node), fmt::format("unknown key '{}' in {}", Shown(std::string(key.str())), what_));
    }

    const std::string& what() const { return what_; }
    // Later messages use the new name; messages already recorded keep the old one.
    void rename(std::string what) { what_ = std::move(what); }

    // The keys of `keys` that were not read: a field of this type does not take them.
    void refuseUnread(std::initializer_list<const char*> keys, const std::string& type) {
        for (const char* key : keys)
            if (read_.count(key) == 0) refuse(key, fmt::format("a field of type {} does not take it", type));
    }

private:
    // Keys come from the user's file, so a key with a control character is shown as "?" and a long
    // one is cut to WORD_MAX.
    static std::string Shown(const std::string& key) { return Printable(key) ? key.substr(0, WORD_MAX) : "?"; }

    const toml::node* take(const char* key, bool required) {
        // The key is marked read before the lookup. A missing optional key is then never reported,
        // and a missing required one only as missing.
        read_.insert(key);
        const toml::node* node = table_.get(key);
        // A missing key has no node, so the line of the table itself is given.
        if (node == nullptr && required) problems_.add(line(), fmt::format("{}: '{}' is missing", what_, key));
        return node;
    }
    std::nullopt_t wrong(const toml::node& node, const char* key, const char* expected) {
        return fail(node, fmt::format("{} of {}: must be {}", key, what_, expected));
    }
    std::nullopt_t fail(const toml::node& node, std::string message) {
        problems_.add(LineOf(node), std::move(message));
        return std::nullopt;
    }

    const toml::table& table_;
    std::string what_;
    Problems& problems_;
    // std::less<> lets count take a const char* without building a string.
    std::set<std::string, std::less<>> read_;
};

// --- the map's own table --------------------------------------------------------

void ReadHead(const toml::table& root, SeemMap& map, Problems& problems) {
    const toml::node* node = root.get("map");
    if (node == nullptr || !node->is_table()) {
        problems.add(node == nullptr ? 1 : LineOf(*node), "the [map] table (name, models, source, licence) is missing");
        return;
    }
    TableReader head(*node->as_table(), "[map]", problems);
    // On a problem, value_or leaves the member empty; the problem itself is already recorded.
    map.name = head.text("name", true, WORD_MAX).value_or("");
    map.models = head.texts("models", true);
    map.firmware = head.texts("firmware", false);
    map.source = head.text("source", true).value_or("");
    map.licence = head.text("licence", true).value_or("");
    head.reportUnknownKeys();
}

// --- records ----------------------------------------------------------------------

using RecordKey = uint32_t;
// The seem goes in the high 16 bits and the record in the low ones. Seem 0x32 with record 1 gives
// 0x00320001, so keys sort by seem, then by record.
RecordKey KeyOf(uint16_t seem, uint16_t record) { return static_cast<RecordKey>(seem) << 16 | record; }

void ReadRecords(const toml::array& list, SeemMap& map, Problems& problems) {
    // Keeps the line of each record seen, to name the first when a record is described again.
    std::map<RecordKey, uint32_t> lines;
    for (const toml::node& node : list) {
        if (!node.is_table()) {
            problems.add(LineOf(node), "each [[record]] must be a table");
            continue;
        }
        TableReader reader(*node.as_table(), "a [[record]]", problems);
        SeemRecordShape shape;
        const auto seem = reader.integer("seem", true, 0, NUMBER_16_MAX);
        const auto record = reader.integer("record", true, 0, NUMBER_16_MAX);
        const auto length = reader.integer("length", true, 1, RECORD_LENGTH_MAX);
        shape.description = reader.text("description", false).value_or("");
        shape.line = reader.line();
        // Unknown keys are reported even for a record whose required keys failed.
        reader.reportUnknownKeys();
        if (!seem || !record || !length) continue;
        shape.seem = static_cast<uint16_t>(*seem);
        shape.record = static_cast<uint16_t>(*record);
        shape.length = static_cast<uint32_t>(*length);
        // The first description of a record wins; later ones are reported and dropped.
        const auto [at, added] = lines.emplace(KeyOf(shape.seem, shape.record), shape.line);
        if (!added) {
            problems.add(shape.line, fmt::format("record {} is described twice (first on line {})",
                                                 SeemMap_RecordName(shape.seem, shape.record), at->second));
            continue;
        }
        map.records.push_back(shape);
    }
}

// --- fields -----------------------------------------------------------------------

struct TypeName {
    const char* name;
    FieldType type;
};
constexpr TypeName TYPE_NAMES[] = {{"flag", FieldType::Flag},   {"unsigned", FieldType::Unsigned},
                                   {"signed", FieldType::Signed}, {"enum", FieldType::Enum},
                                   {"text", FieldType::Text},   {"bytes", FieldType::Bytes}};

struct EncodingWord {
    const char* name;
    TextEncoding encoding;
};
constexpr EncodingWord ENCODINGS[] = {
    {"utf-16be", TextEncoding::Utf16Be}, {"utf-16le", TextEncoding::Utf16Le}, {"latin-1", TextEncoding::Latin1}};

// Each FieldType in TYPE_NAMES has a word; "?" is returned only for a value missing from the
// table.
const char* TypeWord(FieldType type) {
    for (const TypeName& t : TYPE_NAMES)
        if (t.type == type) return t.name;
    return "?";
}

std::optional<FieldType> ReadType(TableReader& reader, Problems& problems) {
    const auto word = reader.text("type", true, WORD_MAX);
    if (!word) return std::nullopt;
    // Matched exactly, so case matters: "Flag" is an unknown type.
    for (const TypeName& t : TYPE_NAMES)
        if (*word == t.name) return t.type;
    problems.add(reader.line(), fmt::format("{}: unknown type '{}' (flag, unsigned, signed, enum, text or bytes)",
                                            reader.what(), *word));
    return std::nullopt;
}

// The byte order of an integer or enum: needed when it has more than one byte.
void ReadOrder(TableReader& reader, SeemField& field, Problems& problems) {
    // Order is required only for fields longer than one byte, where it changes the value. The
    // length must therefore be read before this.
    const auto order = reader.text("order", field.length > 1, WORD_MAX);
    if (!order) return;
    if (*order == "big") field.order = ByteOrder::Big;
    else if (*order == "little") field.order = ByteOrder::Little;
    else problems.add(reader.line(), fmt::format("{}: order must be \"big\" or \"little\", not '{}'", reader.what(), *order));
}

// The type's own range, narrowed by the map's min and max.
void ReadRange(TableReader& reader, SeemField& field) {
    // Integer lengths are limited to 1 to 8 bytes, so bits is 8 to 64.
    const unsigned bits = field.length * 8;
    if (field.type == FieldType::Signed) {
        // 64 bits is handled apart because a shift by 64 is undefined. Two bytes give -32768 to
        // 32767.
        const int64_t low = bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
        const int64_t high = bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
        field.min = reader.integer("min", false, low, high).value_or(low);
        // max is read with field.min as its lower bound, so a max below min is refused.
        field.max = reader.integer("max", false, field.min, high).value_or(high);
        return;
    }
    const uint64_t high = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
    // TOML integers are signed 64-bit, so a map's min and max for an unsigned field stop at
    // INT64_MAX even when the type could go higher.
    const int64_t tomlHigh = static_cast<int64_t>(std::min<uint64_t>(high, std::numeric_limits<int64_t>::max()));
    field.min = reader.integer("min", false, 0, tomlHigh).value_or(0);
    const auto max = reader.integer("max", false, field.min, tomlHigh);
    // Without a max, the whole range of the type is allowed. An 8-byte unsigned field then gets
    // maxUnsigned 2^64 - 1.
    field.maxUnsigned = max ? static_cast<uint64_t>(*max) : high;
    // field.max holds maxUnsigned capped to INT64_MAX.
    field.max = static_cast<int64_t>(std::min<uint64_t>(field.maxUnsigned, std::numeric_limits<int64_t>::max()));
}

void ReadEnumNames(TableReader& reader, SeemField& field, Problems& problems) {
    const toml::table* values = reader.table("values", true);
    if (values == nullptr) return;
    // The largest value the field's bytes can hold. Eight bytes are handled apart to avoid a
    // 64-bit shift.
    const uint64_t high = field.length >= 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << (field.length * 8)) - 1;
    std::map<uint64_t, std::string> byValue;
    for (const auto& [key, node] : *values) {
        const std::string name(key.str());
        const auto* number = node.as_integer();
        // Each entry is checked in turn: the name's form, then the value's range, then that the
        // value is unique. A failing entry is reported and left out.
        if (!NameCharacters(name)) {
            problems.add(LineOf(node), fmt::format("{}: the value name '{}' must begin with a letter and hold only "
                                                   "letters, digits, '_', '.' and '-'",
                                                   reader.what(), Printable(name) ? name.substr(0, WORD_MAX) : "?"));
        } else if (number == nullptr || number->get() < 0 || static_cast<uint64_t>(number->get()) > high) {
            // A non-integer or negative value also lands here, as does one too large for the
            // field's bytes.
            problems.add(LineOf(node), fmt::format("{}: the value of '{}' must be an integer from 0 to {}", reader.what(),
                                                   name, high));
        } else if (const auto [at, added] = byValue.emplace(static_cast<uint64_t>(number->get()), name); !added) {
            // The value already has a name, so the first name is kept and this one is left out.
            problems.add(LineOf(node), fmt::format("{}: '{}' and '{}' have the same value {}", reader.what(), at->second,
                                                   name, at->first));
        }
    }
    // Counts only the names that were accepted.
    if (byValue.size() > ENUM_NAMES_MAX)
        problems.add(reader.line(), fmt::format("{}: more than {} named values", reader.what(), ENUM_NAMES_MAX));
    // Checks the raw table, so a table holding only bad entries is reported through those entries,
    // not as empty.
    if (values->empty())
        problems.add(reader.line(), fmt::format("{}: an enum needs at least one named value", reader.what()));
    // byValue is ordered by value, so field.names comes out sorted by value whatever order the map
    // uses.
    for (const auto& [value, name] : byValue) field.names.push_back({name, value});
}

void ReadText(TableReader& reader, SeemField& field, Problems& problems) {
    const auto encoding = reader.text("encoding", true, WORD_MAX);
    if (encoding) {
        const auto* found = std::find_if(std::begin(ENCODINGS), std::end(ENCODINGS),
                                         [&](const EncodingWord& e) { return *encoding == e.name; });
        if (found == std::end(ENCODINGS))
            problems.add(reader.line(), fmt::format("{}: unknown encoding '{}' (utf-16be, utf-16le or latin-1)",
                                                    reader.what(), *encoding));
        else field.encoding = found->encoding;
    }
    // A text is unterminated by default, with filler 0.
    field.terminated = reader.boolean("terminated").value_or(false);
    field.filler = static_cast<uint8_t>(reader.integer("filler", false, 0, 0xFF).value_or(0));
    // Bytes per character unit: 1 for Latin-1 and 2 for UTF-16.
    const uint32_t unit = field.encoding == TextEncoding::Latin1 ? 1 : 2;
    // An odd length cannot be split into UTF-16 units, and only UTF-16 can fail this test.
    if (field.length % unit != 0)
        problems.add(reader.line(), fmt::format("{}: a UTF-16 text's length must be even", reader.what()));
    else if (field.terminated && field.length < unit)
        problems.add(reader.line(), fmt::format("{}: no room for the terminator", reader.what()));
}

// What each type takes beyond the keys all fields have.
void ReadTypeKeys(TableReader& reader, SeemField& field, Problems& problems) {
    const bool integer = field.type == FieldType::Unsigned || field.type == FieldType::Signed;
    if (field.type == FieldType::Flag) {
        // A flag is one bit of one byte: its length is fixed at 1, and its bit must be 0 to 7.
        field.bit = static_cast<uint8_t>(reader.integer("bit", true, 0, 7).value_or(0));
        field.length = 1;
        reader.refuse("length", "a flag is one bit (give bit, not length)");
    } else {
        // Integers and enums hold at most eight bytes, to fit a uint64; text and bytes may span a
        // whole record.
        const int64_t max = integer ? INTEGER_LENGTH_MAX : field.type == FieldType::Enum ? ENUM_LENGTH_MAX
                                                                                          : RECORD_LENGTH_MAX;
        field.length = static_cast<uint32_t>(reader.integer("length", true, 1, max).value_or(1));
        reader.refuse("bit", "only a flag has a bit");
    }
    // The length is set above before these calls, because the byte order, range, names and text
    // units all depend on it.
    if (integer || field.type == FieldType::Enum) ReadOrder(reader, field, problems);
    if (integer) ReadRange(reader, field);
    if (field.type == FieldType::Enum) ReadEnumNames(reader, field, problems);
    if (field.type == FieldType::Text) ReadText(reader, field, problems);
}

// Every key that some type takes. refuseUnread reports those that a given type left unread.
constexpr std::initializer_list<const char*> TYPE_KEYS = {"bit",      "length",     "order", "min",
                                                          "max",      "values",     "encoding",
                                                          "terminated", "filler"};

std::optional<SeemField> ReadField(const toml::table& table, Problems& problems) {
    TableReader named(table, "a [[field]]", problems);
    SeemField field;
    field.line = named.line();
    const auto name = named.text("name", true, WORD_MAX);
    if (name) {
        if (!NameCharacters(*name))
            problems.add(field.line, fmt::format("field '{}': a name must begin with a letter and hold only letters, "
                                                 "digits, '_', '.' and '-' (at most {})",
                                                 *name, WORD_MAX));
        else if (LooksLikeAddress(*name))
            problems.add(field.line, fmt::format("field '{}': the name reads as a seem record (SSSS_RRRR)", *name));
        // The name is kept even when refused, so later messages can still name the field.
        field.name = *name;
    }
    // Messages from here on say "field 'x'" instead of "a [[field]]".
    if (name) named.rename(fmt::format("field '{}'", *name));
    const auto seem = named.integer("seem", true, 0, NUMBER_16_MAX);
    const auto record = named.integer("record", true, 0, NUMBER_16_MAX);
    // An offset is at most 0xFFFF. CheckPlaces checks whether the field also ends inside its
    // record.
    const auto offset = named.integer("offset", true, 0, RECORD_LENGTH_MAX - 1);
    field.description = named.text("description", true).value_or("");
    field.warning = named.text("warning", false).value_or("");
    const auto type = ReadType(named, problems);
    if (type) {
        field.type = *type;
        ReadTypeKeys(named, field, problems);
        // Keys that belong to other types are refused by name, e.g. min on a text field gives "a
        // field of type text does not take it".
        named.refuseUnread(TYPE_KEYS, TypeWord(*type));
    } else {
        // With no known type, the type keys are not judged, so only the type problem is reported.
        named.skip(TYPE_KEYS);
    }
    named.reportUnknownKeys();
    // A field is dropped only when its name, place or type is missing. A field with other problems
    // is kept, so the later checks still see it.
    if (!name || !seem || !record || !offset || !type) return std::nullopt;
    field.seem = static_cast<uint16_t>(*seem);
    field.record = static_cast<uint16_t>(*record);
    field.offset = static_cast<uint32_t>(*offset);
    return field;
}

// Whether two fields share a bit: flags on one byte share only their own bit.
bool Overlap(const SeemField& a, const SeemField& b) {
    // Byte ranges are half-open: offset 4 with length 2 and offset 6 with length 1 do not overlap.
    if (a.offset + a.length <= b.offset || b.offset + b.length <= a.offset) return false;
    // Flags that share a byte clash only on the same bit.
    if (a.type == FieldType::Flag && b.type == FieldType::Flag) return a.bit == b.bit;
    return true;
}

// Each field against its record: described, long enough; no two fields of a
// record overlapping (fields sorted by record and offset; each compared with
// the fields before it that reach it).
void CheckPlaces(SeemMap& map, Problems& problems) {
    std::map<RecordKey, const SeemRecordShape*> shapes;
    // These are pointers into map.records, which does not change while they are used.
    for (const auto& shape : map.records) shapes[KeyOf(shape.seem, shape.record)] = &shape;
    std::map<RecordKey, uint32_t> longest;
    for (const SeemField& field : map.fields) {
        // The length of each record's longest field, which bounds the backward search below.
        uint32_t& length = longest[KeyOf(field.seem, field.record)];
        length = std::max(length, field.length);
    }
    // The stable sort groups the fields of one record in offset order. The map keeps this field
    // order afterwards.
    std::stable_sort(map.fields.begin(), map.fields.end(), [](const SeemField& a, const SeemField& b) {
        return std::make_tuple(a.seem, a.record, a.offset, a.bit) < std::make_tuple(b.seem, b.record, b.offset, b.bit);
    });
    for (size_t i = 0; i < map.fields.size(); ++i) {
        const SeemField& field = map.fields[i];
        const auto shape = shapes.find(KeyOf(field.seem, field.record));
        if (shape == shapes.end())
            problems.add(field.line, fmt::format("field '{}': record {} is not described (add a [[record]] with its "
                                                 "length)",
                                                 field.name, SeemMap_RecordName(field.seem, field.record)));
        else if (field.offset + field.length > shape->second->length)
            problems.add(field.line, fmt::format("field '{}': offset {} and length {} reach past the end of record {} "
                                                 "({} bytes, line {})",
                                                 field.name, field.offset, field.length,
                                                 SeemMap_RecordName(field.seem, field.record), shape->second->length,
                                                 shape->second->line));
        // The earlier fields of the record that may reach this one: those that
        // start within the record's longest field's length before it.
        const uint32_t reach = longest[KeyOf(field.seem, field.record)];
        // Walks back over the earlier fields. Counting with j-- > 0 stops at zero without unsigned
        // wrap.
        for (size_t j = i; j-- > 0;) {
            const SeemField& other = map.fields[j];
            // The walk stops at another record, or at a field starting at least `reach` bytes
            // earlier. No field is longer than `reach`, so nothing earlier can touch this offset.
            // Example: with reach 4, a field at offset 10 stops at a field at offset 6.
            if (other.seem != field.seem || other.record != field.record || other.offset + reach <= field.offset) break;
            if (!Overlap(other, field)) continue;
            problems.add(field.line, fmt::format("field '{}' overlaps field '{}' (line {})", field.name, other.name,
                                                 other.line));
            // Only the first overlap found is reported for each field.
            break;
        }
    }
}

void CheckNames(const SeemMap& map, Problems& problems) {
    std::map<std::string, uint32_t> lines;
    for (const SeemField& field : map.fields)
        if (const auto [at, added] = lines.emplace(field.name, field.line); !added)
            problems.add(field.line, fmt::format("field '{}' is named twice (first on line {})", field.name, at->second));
}

const toml::array* ArrayOfTables(const toml::table& root, const char* key, Problems& problems) {
    const toml::node* node = root.get(key);
    // A missing list is no problem: a map may have no records or no fields.
    if (node == nullptr) return nullptr;
    if (!node->is_array()) {
        problems.add(LineOf(*node), fmt::format("'{}' must be a list of tables ([[{}]])", key, key));
        return nullptr;
    }
    return node->as_array();
}

void ReadMap(const toml::table& root, SeemMap& map, Problems& problems) {
    ReadHead(root, map, problems);
    if (const toml::array* records = ArrayOfTables(root, "record", problems)) ReadRecords(*records, map, problems);
    if (const toml::array* fields = ArrayOfTables(root, "field", problems)) {
        // With too many fields, nothing more is read. No field is taken, and the unknown-key scan
        // and the whole-map checks are skipped.
        if (fields->size() > SEEM_MAP_MAX_FIELDS) {
            problems.add(LineOf(*fields), fmt::format("more than {} fields", SEEM_MAP_MAX_FIELDS));
            return;
        }
        for (const toml::node& node : *fields) {
            if (!node.is_table()) {
                problems.add(LineOf(node), "each [[field]] must be a table");
                continue;
            }
            if (auto field = ReadField(*node.as_table(), problems)) map.fields.push_back(std::move(*field));
        }
    }
    // Top-level keys other than the three tables are reported. Their names are masked the way
    // TableReader's Shown masks them.
    for (const auto& [key, node] : root)
        if (key.str() != "map" && key.str() != "record" && key.str() != "field")
            problems.add(LineOf(node), fmt::format("unknown table or key '{}' (a map has [map], [[record]] and "
                                                   "[[field]])",
                                                   Printable(std::string(key.str())) ? std::string(key.str()).substr(0, WORD_MAX)
                                                                                     : "?"));
    // CheckNames runs before CheckPlaces reorders the fields, so a duplicate's "first on line" is
    // the earlier one in the file.
    CheckNames(map, problems);
    CheckPlaces(map, problems);
    // Records end up sorted by seem, then record, whatever their order in the file.
    std::sort(map.records.begin(), map.records.end(), [](const SeemRecordShape& a, const SeemRecordShape& b) {
        return KeyOf(a.seem, a.record) < KeyOf(b.seem, b.record);
    });
}

}  // namespace

MapReading SeemMap_Parse(std::string_view text, const std::string& path) {
    MapReading reading;
    reading.map.path = path;
    Problems problems;
    if (text.size() > SEEM_MAP_MAX_BYTES) {
        problems.add(0, fmt::format("larger than {} bytes", SEEM_MAP_MAX_BYTES));
    } else {
        try {
            // toml::parse throws parse_error on bad TOML, and its position gives the problem's
            // line.
            const toml::table root = toml::parse(text, path);
            ReadMap(root, reading.map, problems);
        } catch (const toml::parse_error& error) {
            problems.add(static_cast<uint32_t>(error.source().begin.line), std::string(error.description()));
        }
    }
    reading.problems = problems.take();
    return reading;
}

MapReading SeemMap_Read(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return {SeemMap{path}, {{0, "cannot be read"}}};
    // One byte past the limit is read. An oversize file then reaches SeemMap_Parse larger than the
    // limit and is refused there, instead of being cut short.
    std::string text(SEEM_MAP_MAX_BYTES + 1, '\0');
    // resize keeps only the bytes fread actually got.
    text.resize(std::fread(text.data(), 1, text.size(), in));
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return {SeemMap{path}, {{0, "cannot be read"}}};
    return SeemMap_Parse(text, path);
}

std::string SeemMap_ProblemText(const std::string& path, const std::vector<MapProblem>& problems) {
    std::string text;
    for (const MapProblem& problem : problems) {
        if (!text.empty()) text += "\n";
        text += problem.line == 0 ? fmt::format("{}: {}", path, problem.message)
                                  : fmt::format("{}:{}: {}", path, problem.line, problem.message);
    }
    return text;
}
