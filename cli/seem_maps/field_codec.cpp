/*
 * Converts between the bytes of a seem record and the values that a map's fields describe, in both
 * directions. SeemField_Decode and SeemField_Encode first check that the field lies inside the
 * record, then dispatch on its type. Helpers read or write integers byte by byte, text as Latin-1
 * or UTF-16 units bridged to UTF-8, and raw bytes as hex. Every encoder checks the whole typed
 * value before it writes, and returns an empty string on success or a message. SeemField_Json
 * joins a field's description from the map with a decoded value.
 */
#include "seem_maps/field_codec.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "seem_maps/map_file.h"

namespace {

// Shown in place of a UTF-16 surrogate that has no partner.
constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t LATIN1_MAX = 0xFF;
constexpr char32_t UNICODE_MAX = 0x10FFFF;
// High surrogates run from D800 and low ones from DC00, all of them below E000.
constexpr char32_t SURROGATE_FIRST = 0xD800, SURROGATE_SECOND = 0xDC00, SURROGATE_END = 0xE000;
constexpr char32_t PLANE_ONE = 0x10000;

struct FlagWord {
    const char* word;
    bool on;
};
// Words a flag accepts. They are compared after lowering case, so "ON" and "Yes" work too.
constexpr FlagWord FLAG_WORDS[] = {{"on", true},   {"off", false}, {"1", true},   {"0", false},
                                   {"true", true}, {"false", false}, {"yes", true}, {"no", false}};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// --- integers ---------------------------------------------------------------------

uint64_t ReadUnsigned(const SeemField& field, const std::vector<uint8_t>& record) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < field.length; ++i) {
        // Big-endian takes the bytes in order and little-endian takes them from the last, so the
        // first byte taken ends up most significant. Example: bytes 12 34 read as 0x1234
        // big-endian and as 0x3412 little-endian.
        const uint32_t at = field.order == ByteOrder::Big ? i : field.length - 1 - i;
        value = value << 8 | record[field.offset + at];
    }
    return value;
}

void WriteUnsigned(const SeemField& field, uint64_t value, std::vector<uint8_t>& record) {
    for (uint32_t i = 0; i < field.length; ++i) {
        // Byte i of the value, counted from the least significant, goes to position i for
        // little-endian and to the mirrored position for big-endian. Bytes beyond the field's
        // length are dropped, which is how a negative number keeps only its low two's complement
        // bytes.
        const uint32_t at = field.order == ByteOrder::Little ? i : field.length - 1 - i;
        record[field.offset + at] = static_cast<uint8_t>(value >> (8 * i));
    }
}

int64_t SignExtend(uint64_t value, uint32_t length) {
    // Eight bytes already fill an int64, and a shift by 64 would be undefined.
    if (length >= 8) return static_cast<int64_t>(value);
    const uint64_t sign = uint64_t{1} << (length * 8 - 1);
    // Flipping the sign bit and then subtracting it extends the sign. For one byte, 0xFF gives
    // 0x7F - 0x80 = -1, while 0x7F gives 0xFF - 0x80 = 127.
    return static_cast<int64_t>((value ^ sign) - sign);
}

// "20", "0x14": an unsigned number, or none.
std::optional<uint64_t> ParseUnsigned(const std::string& text) {
    // The prefix counts only when a digit follows it, so a bare "0x" is read as decimal and fails
    // on the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // Empty text, overflow past uint64 and trailing characters all give none. from_chars takes no
    // sign here, so "-1" and "+1" fail.
    if (first == last || error != std::errc() || end != last) return std::nullopt;
    return value;
}

// "-5", "12", "-0x10": a signed number, or none (out of int64's range: none).
std::optional<int64_t> ParseSigned(const std::string& text) {
    const bool negative = !text.empty() && text[0] == '-';
    const auto magnitude = ParseUnsigned(negative ? text.substr(1) : text);
    if (!magnitude) return std::nullopt;
    // The negative side reaches one further than the positive one: 2^63 is allowed only after a
    // minus sign.
    const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (*magnitude > limit) return std::nullopt;
    if (!negative) return static_cast<int64_t>(*magnitude);
    // -2^63 cannot be made by negating a positive int64, so it is returned directly.
    return *magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(*magnitude);
}

// --- text -------------------------------------------------------------------------

uint32_t UnitSize(const SeemField& field) { return field.encoding == TextEncoding::Latin1 ? 1 : 2; }

// `at` is a byte position inside the field. The callers keep it plus the unit size within the
// field's length.
uint32_t ReadUnit(const SeemField& field, const std::vector<uint8_t>& record, uint32_t at) {
    const uint8_t* p = record.data() + field.offset + at;
    switch (field.encoding) {
    case TextEncoding::Utf16Be: return static_cast<uint32_t>(p[0] << 8 | p[1]);
    case TextEncoding::Utf16Le: return static_cast<uint32_t>(p[1] << 8 | p[0]);
    case TextEncoding::Latin1: return p[0];
    }
    return 0;
}

void WriteUnit(const SeemField& field, uint32_t unit, std::vector<uint8_t>& record, uint32_t at) {
    uint8_t* p = record.data() + field.offset + at;
    switch (field.encoding) {
    case TextEncoding::Utf16Be: p[0] = static_cast<uint8_t>(unit >> 8), p[1] = static_cast<uint8_t>(unit); break;
    case TextEncoding::Utf16Le: p[1] = static_cast<uint8_t>(unit >> 8), p[0] = static_cast<uint8_t>(unit); break;
    case TextEncoding::Latin1: p[0] = static_cast<uint8_t>(unit); break;
    }
}

// Encodes one to four bytes depending on the range, e.g. U+00E9 becomes C3 A9. DecodeText pairs or
// replaces surrogates before calling this, so none arrive here.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < PLANE_ONE) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The characters of UTF-8 text, or none when it is not UTF-8.
std::optional<std::u32string> DecodeUtf8(const std::string& text) {
    std::u32string characters;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is one, 110xxxxx two, 1110xxxx three
        // and 11110xxx four. A continuation byte or a lead from F8 up gives 0, and the text is
        // refused.
        const size_t count = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (count == 0 || i + count > text.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07
        // for four.
        char32_t c = count == 1 ? lead : lead & (0x7F >> count);
        for (size_t k = 1; k < count; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (next & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, PLANE_ONE};
        // Refuses overlong forms (C0 80 decodes to 0, below the two-byte least of 0x80). It also
        // refuses values past U+10FFFF, such as those from F5 leads, and surrogates.
        if (c < least[count] || c > UNICODE_MAX || (c >= SURROGATE_FIRST && c < SURROGATE_END)) return std::nullopt;
        characters += c;
        i += count;
    }
    return characters;
}

// The field's units as text: up to the terminator (or, unterminated, to a
// zero character or the last unit that is not filler: a text never holds
// U+0000, so what is shown can always be typed back).
FieldValue DecodeText(const SeemField& field, const std::vector<uint8_t>& record) {
    FieldValue value{true, true};
    const uint32_t unit = UnitSize(field), count = field.length / unit;
    // In UTF-16 the filler fills both bytes of a unit, so filler 0x20 is compared against the unit
    // 0x2020.
    const uint32_t fillerUnit = unit == 1 ? field.filler : static_cast<uint32_t>(field.filler << 8 | field.filler);
    // The text stops at the first zero unit whether or not the field is terminated.
    uint32_t end = 0;
    while (end < count && ReadUnit(field, record, end * unit) != 0) ++end;
    // A terminated field without a zero is still shown up to its end, but it is marked invalid.
    if (field.terminated && end == count) value.valid = false, value.problem = "no terminator";
    // Without a terminator, the text ends where trailing filler begins. With filler 0, the zero
    // scan above has already stopped there.
    if (!field.terminated)
        while (end > 0 && ReadUnit(field, record, (end - 1) * unit) == fillerUnit) --end;
    std::string text;
    for (uint32_t i = 0; i < end; ++i) {
        char32_t c = ReadUnit(field, record, i * unit);
        if (unit == 2 && c >= SURROGATE_FIRST && c < SURROGATE_END) {
            const bool paired = c < SURROGATE_SECOND && i + 1 < end;
            const char32_t low = paired ? ReadUnit(field, record, (i + 1) * unit) : 0;
            if (paired && low >= SURROGATE_SECOND && low < SURROGATE_END) {
                // A high surrogate followed by a low one combine: D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200 = U+1F600.
                c = PLANE_ONE + ((c - SURROGATE_FIRST) << 10) + (low - SURROGATE_SECOND);
                ++i;
            } else {
                // A lone high surrogate, or a low one first, becomes U+FFFD and makes the value
                // invalid. The rest is still decoded.
                c = REPLACEMENT;
                value.valid = false;
                value.problem = "a UTF-16 surrogate without its pair";
            }
        }
        AppendUtf8(text, c);
    }
    // json and text hold the same UTF-8 here; SeemField_Decode later quotes only text.
    value.json = text;
    value.text = text;
    return value;
}

std::string EncodeText(const SeemField& field, const std::string& value, std::vector<uint8_t>& record) {
    const auto characters = DecodeUtf8(value);
    if (!characters) return "not UTF-8 text";
    std::vector<uint32_t> units;
    for (char32_t c : *characters) {
        // U+0000 is refused because DecodeText would read it as the end of the text.
        if (c == 0) return "a text cannot hold the character U+0000";
        // Latin-1 covers only U+0000 to U+00FF, so this also keeps every Latin-1 field away from
        // the surrogate split below.
        if (field.encoding == TextEncoding::Latin1 && c > LATIN1_MAX)
            return fmt::format("U+{:04X} is not a Latin-1 character", static_cast<uint32_t>(c));
        // Characters past U+FFFF become a surrogate pair, which takes two units of room.
        if (c >= PLANE_ONE) {
            units.push_back(SURROGATE_FIRST + ((c - PLANE_ONE) >> 10));
            units.push_back(SURROGATE_SECOND + ((c - PLANE_ONE) & 0x3FF));
        } else {
            units.push_back(c);
        }
    }
    const uint32_t unit = UnitSize(field);
    // One unit is kept for the terminator. A 10-byte terminated UTF-16 field holds 10 / 2 - 1 = 4
    // units.
    const size_t room = field.length / unit - (field.terminated ? 1 : 0);
    // Room is counted in units. The note appears when surrogate pairs make the unit count larger
    // than the character count.
    if (units.size() > room)
        return fmt::format("{} characters{} do not fit: the field holds {}", units.size(),
                           units.size() == characters->size() ? "" : " (as UTF-16 units)", room);
    // Every check comes before this point, so a refused value leaves the record unchanged. The
    // whole field is reset to filler, so no bytes of a longer earlier text remain.
    std::fill(record.begin() + field.offset, record.begin() + field.offset + field.length, field.filler);
    for (size_t i = 0; i < units.size(); ++i) WriteUnit(field, units[i], record, static_cast<uint32_t>(i * unit));
    // The room computed above guarantees the terminator fits after the units.
    if (field.terminated) WriteUnit(field, 0, record, static_cast<uint32_t>(units.size() * unit));
    return "";
}

// A text as the terminal shows it: quoted, with control characters escaped.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes are escaped, and control bytes and DEL become \x escapes. Bytes
        // from 0x80 up pass through, so UTF-8 stays readable.
        if (c == '"' || c == '\\') out += std::string("\\") + c;
        else if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\x{:02x}", byte);
        else out += c;
    }
    return out + "\"";
}

// --- bytes ------------------------------------------------------------------------

std::string Hex(const std::vector<uint8_t>& record, uint32_t offset, uint32_t length) {
    std::string text;
    // Two lowercase hex digits per byte, with no separators.
    for (uint32_t i = 0; i < length; ++i) text += fmt::format("{:02x}", record[offset + i]);
    return text;
}

std::string EncodeBytes(const SeemField& field, const std::string& value, std::vector<uint8_t>& record) {
    std::string digits;
    // Spaces and colons are skipped, so "0a 1b" and "0a:1b" both read as 0a1b.
    for (char c : value)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
        else if (c != ' ' && c != ':') return "not hex bytes";
    // The digit count must match the field exactly; a 2-byte field needs four digits.
    if (digits.size() != 2 * static_cast<size_t>(field.length))
        return fmt::format("{} hex digits; the field is {} bytes ({} digits)", digits.size(), field.length,
                           2 * field.length);
    // Every digit was checked above, so each two-digit from_chars succeeds and writes straight
    // into the record byte.
    for (uint32_t i = 0; i < field.length; ++i)
        std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, record[field.offset + i], 16);
    return "";
}

// --- each type --------------------------------------------------------------------

FieldValue DecodeInteger(const SeemField& field, const std::vector<uint8_t>& record) {
    FieldValue value{true, true};
    const uint64_t raw = ReadUnsigned(field, record);
    if (field.type == FieldType::Signed) {
        const int64_t number = SignExtend(raw, field.length);
        value.json = number;
        value.text = std::to_string(number);
        // A value can sign-extend correctly and still fall outside the map's own min and max. It
        // is then shown, but marked invalid.
        value.valid = number >= field.min && number <= field.max;
    } else {
        value.json = raw;
        value.text = std::to_string(raw);
        // An unsigned field's top bound is maxUnsigned, which can exceed what the int64 field.max
        // holds.
        value.valid = raw >= static_cast<uint64_t>(field.min) && raw <= field.maxUnsigned;
    }
    if (!value.valid)
        value.problem = field.type == FieldType::Signed ? fmt::format("outside {} to {}", field.min, field.max)
                                                         : fmt::format("outside {} to {}", field.min, field.maxUnsigned);
    return value;
}

FieldValue DecodeEnum(const SeemField& field, const std::vector<uint8_t>& record) {
    FieldValue value{true, true};
    const uint64_t raw = ReadUnsigned(field, record);
    // A linear search of the names. A value without a name is still shown as its number, but
    // marked invalid.
    const auto named = std::find_if(field.names.begin(), field.names.end(), [&](const EnumName& n) { return n.value == raw; });
    if (named != field.names.end()) {
        value.text = named->name;
        value.json = named->name;
    } else {
        value.text = std::to_string(raw);
        value.json = raw;
        value.valid = false;
        value.problem = fmt::format("{} has no name", raw);
    }
    return value;
}

std::string EncodeInteger(const SeemField& field, const std::string& text, std::vector<uint8_t>& record) {
    if (field.type == FieldType::Signed) {
        const auto number = ParseSigned(text);
        if (!number || *number < field.min || *number > field.max)
            return fmt::format("not a whole number from {} to {}", field.min, field.max);
        // The cast keeps the two's complement bits, and WriteUnsigned keeps only the field's low
        // bytes: -1 in two bytes is written FF FF.
        WriteUnsigned(field, static_cast<uint64_t>(*number), record);
        return "";
    }
    const auto number = ParseUnsigned(text);
    if (!number || *number < static_cast<uint64_t>(field.min) || *number > field.maxUnsigned)
        return fmt::format("not a whole number from {} to {}", field.min, field.maxUnsigned);
    WriteUnsigned(field, *number, record);
    return "";
}

std::string NameList(const SeemField& field) {
    std::string list;
    for (const EnumName& n : field.names) list += (list.empty() ? "" : ", ") + n.name;
    return list;
}

std::string EncodeEnum(const SeemField& field, const std::string& text, std::vector<uint8_t>& record) {
    const auto number = ParseUnsigned(text);
    const auto named = std::find_if(field.names.begin(), field.names.end(), [&](const EnumName& n) {
        // Text that parses as a number matches by value; anything else matches a name, ignoring
        // case. Names the map reader accepts begin with a letter, so none parses as a number.
        return number ? n.value == *number : Lower(n.name) == Lower(text);
    });
    if (named == field.names.end()) return fmt::format("not one of {}", NameList(field));
    WriteUnsigned(field, named->value, record);
    return "";
}

std::string EncodeFlag(const SeemField& field, const std::string& text, std::vector<uint8_t>& record) {
    const std::string word = Lower(text);
    const auto* found = std::find_if(std::begin(FLAG_WORDS), std::end(FLAG_WORDS),
                                     [&](const FlagWord& f) { return word == f.word; });
    if (found == std::end(FLAG_WORDS)) return "not on or off";
    // Only the field's own bit changes. The byte's other bits are kept, so several flags can share
    // one byte.
    const auto mask = static_cast<uint8_t>(1u << field.bit);
    uint8_t& byte = record[field.offset];
    byte = static_cast<uint8_t>(found->on ? byte | mask : byte & ~mask);
    return "";
}

}  // namespace

FieldValue SeemField_Decode(const SeemField& field, const std::vector<uint8_t>& record) {
    // The sum is computed in 64 bits so it cannot wrap. A field past the end is reported as not
    // present instead of being read.
    if (static_cast<uint64_t>(field.offset) + field.length > record.size())
        return {false, false, "(past the end)", nullptr, fmt::format("the record is {} bytes long", record.size())};
    switch (field.type) {
    case FieldType::Flag: {
        // Shifting the byte right by the bit number brings the flag down to bit 0.
        const bool on = (record[field.offset] >> field.bit & 1) != 0;
        return {true, true, on ? "on" : "off", on, ""};
    }
    case FieldType::Unsigned:
    case FieldType::Signed: return DecodeInteger(field, record);
    case FieldType::Enum: return DecodeEnum(field, record);
    case FieldType::Text: {
        FieldValue value = DecodeText(field, record);
        // Only the shown text is quoted; json keeps the plain string.
        value.text = Quoted(value.text);
        return value;
    }
    case FieldType::Bytes: {
        const std::string hex = Hex(record, field.offset, field.length);
        return {true, true, hex, hex, ""};
    }
    }
    // Reached only for a type outside the six; the default value has present and valid false.
    return {};
}

std::string SeemField_Encode(const SeemField& field, const std::string& value, std::vector<uint8_t>& record) {
    // The same bound as in SeemField_Decode. The encoders then index the record without further
    // checks.
    if (static_cast<uint64_t>(field.offset) + field.length > record.size())
        return fmt::format("the record is {} bytes long; the field ends at byte {}", record.size(),
                           static_cast<uint64_t>(field.offset) + field.length);
    switch (field.type) {
    case FieldType::Flag: return EncodeFlag(field, value, record);
    case FieldType::Unsigned:
    case FieldType::Signed: return EncodeInteger(field, value, record);
    case FieldType::Enum: return EncodeEnum(field, value, record);
    case FieldType::Text: return EncodeText(field, value, record);
    case FieldType::Bytes: return EncodeBytes(field, value, record);
    }
    return "unknown type";
}

nlohmann::json SeemField_Json(const SeemField& field, const FieldValue& value) {
    nlohmann::json json = {{"name", field.name},
                           {"seem", field.seem},
                           {"record", field.record},
                           {"offset", field.offset},
                           {"length", field.length},
                           {"type", SeemField_TypeText(field)},
                           {"description", field.description},
                           {"value", value.json},
                           {"text", value.text},
                           {"valid", value.valid}};
    json["kind"] = SeemMap_TypeWord(field.type);
    if (field.type == FieldType::Flag) json["bit"] = field.bit;
    if (field.type == FieldType::Signed) json["min"] = field.min, json["max"] = field.max;
    // An unsigned field reports maxUnsigned, which for eight bytes can reach 2^64 - 1.
    if (field.type == FieldType::Unsigned) json["min"] = field.min, json["max"] = field.maxUnsigned;
    if (!field.warning.empty()) json["warning"] = field.warning;
    if (!value.problem.empty()) json["problem"] = value.problem;
    if (field.type == FieldType::Enum) {
        nlohmann::json names = nlohmann::json::object();
        // Enum names become a JSON object from each name to its value.
        for (const EnumName& n : field.names) names[n.name] = n.value;
        json["values"] = names;
    }
    return json;
}
