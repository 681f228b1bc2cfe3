// Seem maps: what the bytes of seem records mean, by name.
//
// A map is a TOML file that people write by hand and share: its name, the
// phone models and firmware it applies to, its source and licence, the
// records it describes (seem, record, length) and their fields. A field lies
// at an offset of one record and is a bit (a flag) or a run of bytes (an
// integer, an enum with named values, a text, raw bytes). The types here are
// what a map holds once it has been read and checked (map_file.h); the
// codec (field_codec.h) turns a field's bytes into a value and a value typed
// by a person back into bytes; map_lookup.h finds the maps a user has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FieldType { Flag, Unsigned, Signed, Enum, Text, Bytes };
enum class ByteOrder { Big, Little };
enum class TextEncoding { Utf16Be, Utf16Le, Latin1 };

struct EnumName {
    std::string name;
    uint64_t value = 0;
};

struct SeemField {
    std::string name;         // "display.contrast": unique within its map
    std::string description;
    std::string warning;      // empty, or why a change needs a confirmation
    uint16_t seem = 0;
    uint16_t record = 0;
    uint32_t offset = 0;      // of the field's first byte in the record
    uint32_t length = 1;      // bytes; a flag's is 1
    uint8_t bit = 0;          // flags: 0 (least significant) to 7
    FieldType type = FieldType::Bytes;
    ByteOrder order = ByteOrder::Big;  // integers and enums of more than one byte
    // Integers and enums: the values a write may give (within the type's own range).
    int64_t min = 0;
    int64_t max = 0;
    uint64_t maxUnsigned = 0;  // unsigned and enum: `max` as unsigned (up to 2^64 - 1)
    std::vector<EnumName> names;  // enums, by value
    TextEncoding encoding = TextEncoding::Latin1;
    bool terminated = false;  // texts: a zero character follows the text (always room for it)
    uint8_t filler = 0;       // texts: the byte that fills the field after the text
    uint32_t line = 0;        // where the map file defines it (1-based)
};

// A record the map describes, with the length its fields must lie within.
struct SeemRecordShape {
    uint16_t seem = 0;
    uint16_t record = 0;
    uint32_t length = 0;
    std::string description;
    uint32_t line = 0;
};

struct SeemMap {
    std::string path;  // the file it was read from
    std::string name;
    std::vector<std::string> models;
    std::vector<std::string> firmware;  // empty: any
    std::string source;
    std::string licence;
    std::vector<SeemRecordShape> records;  // by seem and record
    std::vector<SeemField> fields;         // by seem, record, offset, bit
};

// "flag", "unsigned 16-bit big-endian", "enum 8-bit", "UTF-16BE text of 32 bytes", ...
std::string SeemField_TypeText(const SeemField& field);
// "0032_0001"
std::string SeemMap_RecordName(uint16_t seem, uint16_t record);
// Whether a word names a record ("32_1", "0032_0001": 1 to 4 hex digits on
// each side of '_'); a field's name never does.
bool SeemMap_IsRecordName(const std::string& word);
