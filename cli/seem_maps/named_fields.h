// The named fields of records on the phone, shown and changed: what
// `seem show`, `seem set` and the web page's seem editor share. Values are
// checked against their types before the phone is asked for anything; the
// fields of one record are written in one safe seem write (saved, read
// back, put back on a mismatch).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/seem_records.h"
#include "corvane_library.h"
#include "seem_maps/record_edits.h"

// One record's edits, as named.
struct RecordEdits {
    uint16_t seem = 0;
    uint16_t record = 0;
    std::vector<FieldEdit> edits;
};

// FIELD=VALUE words by record, in the order the records are first named.
// Throws FieldRefused for a value its field's type refuses, InputError for a
// word that is not FIELD=VALUE or a name no map (or more than one) has.
std::vector<RecordEdits> NamedFields_Parse(const std::vector<SeemMap>& maps, const std::vector<std::string>& words);

// The record as the phone holds it; throws ToolError when the phone stopped
// answering (`command` begins the message).
SeemRecordRead NamedFields_Read(const CorvaneLibrary& library, uint16_t seem, uint16_t record, const char* command);

// Reads each record and makes its edits (RecordEdit_Make). Throws ToolError
// when a record is not on the phone: nothing is written then.
std::vector<RecordEdit> NamedFields_Make(const CorvaneLibrary& library, const std::vector<RecordEdits>& records,
                                         const char* command);

struct NamedFieldsWrite {
    uint16_t seem = 0;
    uint16_t record = 0;
    std::filesystem::path saved;  // where the previous bytes are; empty without a backup
};

// One safe seem write for each record that changes, in order; throws as
// SeemSafeWrite_Run does (the record put back on a mismatch).
std::vector<NamedFieldsWrite> NamedFields_Write(const CorvaneLibrary& library, const std::vector<RecordEdit>& edits,
                                                bool backup);

// A record with its fields and their values:
// {"seem", "record", "name", "present", "length"?, "fields"? (SeemField_Json each)}
nlohmann::json NamedFields_RecordJson(uint16_t seem, uint16_t record, const SeemRecordRead& read,
                                      const std::vector<const SeemField*>& fields);
