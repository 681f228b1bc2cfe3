// FIELD=VALUE edits made into the bytes of the records they touch: each value
// checked against its field's type, the edits of one record put together so
// that the record is written once, from its first changed byte to its last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exit_status.h"
#include "seem_maps/field_codec.h"
#include "seem_maps/seem_map.h"

// A value a field refuses (or a field named twice): the field's name beside
// the words, so that a page can say them next to that field.
class FieldRefused : public InputError {
public:
    FieldRefused(std::string field, const std::string& message) : InputError(message), field(std::move(field)) {}
    std::string field;
};

struct FieldEdit {
    const SeemField* field = nullptr;
    std::string value;  // as typed
};

struct FieldChange {
    const SeemField* field = nullptr;
    FieldValue before;
    FieldValue after;
};

// One record's edits, made: the bytes before and after, and the one write
// that turns one into the other.
struct RecordEdit {
    uint16_t seem = 0;
    uint16_t record = 0;
    std::vector<FieldChange> changes;  // in the order the edits were given
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
    uint32_t writeOffset = 0;          // the first byte that changes
    std::vector<uint8_t> writeBytes;   // to the last one; empty when nothing changes
    bool needsConfirmation = false;    // a changed field has a warning
};

// "display.contrast=20" -> the name and the value (the first '='); throws
// InputError for a word without one.
std::pair<std::string, std::string> FieldEdit_Split(const std::string& word);

// Makes the edits of one record into `current` (its bytes on the phone).
// Throws FieldRefused, naming the field, for a value its type refuses, a field
// that the record is too short to hold, or a field given twice.
RecordEdit RecordEdit_Make(uint16_t seem, uint16_t record, const std::vector<FieldEdit>& edits,
                           const std::vector<uint8_t>& current);
