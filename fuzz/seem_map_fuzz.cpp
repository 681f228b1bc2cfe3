// A seem map file from anywhere: its text read and checked as the tool reads
// a map. Beyond the sanitizers: a map read without problems keeps its own
// rules (every field inside a described record, no two fields sharing a bit,
// names unique), every problem is on a line of the text, and each field's
// value decodes from its record's bytes and, typed back, gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "seem_maps/field_codec.h"
#include "seem_maps/map_file.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

const SeemRecordShape* ShapeOf(const SeemMap& map, const SeemField& field) {
    for (const SeemRecordShape& shape : map.records)
        if (shape.seem == field.seem && shape.record == field.record) return &shape;
    return nullptr;
}

bool ShareABit(const SeemField& a, const SeemField& b) {
    if (a.seem != b.seem || a.record != b.record) return false;
    if (a.offset + a.length <= b.offset || b.offset + b.length <= a.offset) return false;
    return a.type != FieldType::Flag || b.type != FieldType::Flag || a.bit == b.bit;
}

// The field's value in a record filled with `fill`, typed back into a copy.
void RoundTrip(const SeemField& field, uint32_t length, uint8_t fill) {
    const std::vector<uint8_t> record(length, fill);
    const FieldValue value = SeemField_Decode(field, record);
    Require(value.present);
    if (!value.valid) return;
    // The field's own bytes (a flag's own bit) changed, the rest as they were.
    std::vector<uint8_t> again = record;
    if (field.type == FieldType::Flag) again[field.offset] ^= static_cast<uint8_t>(1u << field.bit);
    else std::fill(again.begin() + field.offset, again.begin() + field.offset + field.length, static_cast<uint8_t>(~fill));
    const std::string typed = field.type == FieldType::Text ? value.json.get<std::string>() : value.text;
    Require(SeemField_Encode(field, typed, again).empty());
    if (field.type != FieldType::Text) Require(again == record);
}

void CheckWhole(const SeemMap& map) {
    std::set<std::string> names;
    for (size_t i = 0; i < map.fields.size(); ++i) {
        const SeemField& field = map.fields[i];
        Require(names.insert(field.name).second);
        const SeemRecordShape* shape = ShapeOf(map, field);
        Require(shape != nullptr && field.offset + field.length <= shape->length);
        // Neighbours by offset are enough to find a pair sharing a bit only
        // for short fields; all pairs of small maps are compared.
        if (map.fields.size() <= 64)
            for (size_t j = 0; j < i; ++j) Require(!ShareABit(map.fields[j], field));
        RoundTrip(field, shape->length, 0x00);
        RoundTrip(field, shape->length, 0xFF);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MapReading reading = SeemMap_Parse(text, "fuzz.toml");
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const MapProblem& problem : reading.problems) Require(problem.line <= lines);
    Require(reading.problems.size() <= SEEM_MAP_MAX_PROBLEMS + 1);
    if (reading.problems.empty()) CheckWhole(reading.map);
    return 0;
}
