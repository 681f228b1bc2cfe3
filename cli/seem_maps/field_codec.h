// A field's value from a record's bytes, and bytes from a value a person
// typed: the one place that knows each type's encoding.
//
//   flag      one bit: "on"/"off" (also 1/0, true/false, yes/no)
//   unsigned  1 to 8 bytes, big- or little-endian; decimal or 0x hex
//   signed    the same, two's complement
//   enum      an unsigned integer with named values: a name, or a number
//   text      UTF-16 (either order) or Latin-1 characters, then a zero
//             character when the field is terminated, then filler bytes
//   bytes     raw, shown and typed as hex
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "seem_maps/seem_map.h"

struct FieldValue {
    bool present = false;  // false: the record ends before the field does
    bool valid = false;    // false: the bytes do not hold a value of the type (`problem` says why)
    std::string text;      // as a person reads it (and could type it back)
    nlohmann::json json;   // flag: bool; integers: number; enum: name (or number); text: string; bytes: hex
    std::string problem;
};

FieldValue SeemField_Decode(const SeemField& field, const std::vector<uint8_t>& record);

// Puts `value` into the field's bytes of `record` (which must hold the whole
// field); an empty string, or why the value does not fit the type (the record
// is then unchanged).
std::string SeemField_Encode(const SeemField& field, const std::string& value, std::vector<uint8_t>& record);

// The JSON of a field and its value, for --json and the web page:
// {"name", "seem", "record", "offset", "length", "bit"?, "type" (as text),
//  "kind" (the map's type word), "min"? and "max"? (integers), "values"?
//  (enums), "description", "warning"?, "value", "text", "valid", "problem"?}
nlohmann::json SeemField_Json(const SeemField& field, const FieldValue& value);
