/*
 * Gives the text forms of seem maps used in messages: a field's type for people, a record's name,
 * and the test of whether a word has a record name's shape.
 */
#include "seem_maps/seem_map.h"

#include <algorithm>
#include <cctype>

#include <fmt/core.h>

namespace {

const char* EncodingName(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf16Be: return "UTF-16BE";
    case TextEncoding::Utf16Le: return "UTF-16LE";
    case TextEncoding::Latin1: return "Latin-1";
    }
    return "?";
}

std::string IntegerText(const char* kind, const SeemField& field) {
    // One byte has no byte order; two bytes big-endian give "unsigned 16-bit big-endian".
    if (field.length == 1) return fmt::format("{} 8-bit", kind);
    return fmt::format("{} {}-bit {}-endian", kind, field.length * 8, field.order == ByteOrder::Big ? "big" : "little");
}

}  // namespace

std::string SeemField_TypeText(const SeemField& field) {
    switch (field.type) {
    case FieldType::Flag: return fmt::format("flag (bit {})", field.bit);
    case FieldType::Unsigned: return IntegerText("unsigned", field);
    case FieldType::Signed: return IntegerText("signed", field);
    case FieldType::Enum: return IntegerText("enum", field);
    case FieldType::Text:
        // Latin-1, 32 bytes, terminated, with filler 0x20, gives "Latin-1 text of 32 bytes,
        // terminated, filler 20".
        return fmt::format("{} text of {} bytes{}, filler {:02x}", EncodingName(field.encoding), field.length,
                           field.terminated ? ", terminated" : "", field.filler);
    case FieldType::Bytes: return fmt::format("{} bytes", field.length);
    }
    return "?";
}

bool SeemMap_IsRecordName(const std::string& word) {
    auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    const auto underscore = word.find('_');
    // The '_' must stand at index 1 to 4, so 1 to 4 digits precede it, and a second '_' fails the
    // hex test. "32_1" passes; "display.contrast" has no '_'.
    if (underscore == std::string::npos || underscore == 0 || underscore > 4) return false;
    const size_t tail = word.size() - underscore - 1;
    return tail >= 1 && tail <= 4 && std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(underscore), isHex) &&
           std::all_of(word.begin() + static_cast<std::ptrdiff_t>(underscore) + 1, word.end(), isHex);
}

// Four lowercase hex digits on each side: seem 0x32 and record 1 give "0032_0001", which
// SeemMap_IsRecordName accepts.
std::string SeemMap_RecordName(uint16_t seem, uint16_t record) { return fmt::format("{:04x}_{:04x}", seem, record); }
