/*
 * Turns FIELD=VALUE words into writes of phone records, and shows records as JSON.
 * NamedFields_Parse checks every value against its field's type without asking the phone anything.
 * NamedFields_Make then reads each named record and builds its edit, and only after that does
 * NamedFields_Write send one write per changed record. The edits hold pointers to the fields
 * SeemMaps_Field returned, so those fields must outlive the edits.
 */
#include "seem_maps/named_fields.h"

#include <algorithm>

#include <fmt/core.h>

#include "backup/seem_safe_write.h"
#include "exit_status.h"
#include "seem_address.h"
#include "seem_maps/map_lookup.h"

std::vector<RecordEdits> NamedFields_Parse(const std::vector<SeemMap>& maps, const std::vector<std::string>& words) {
    std::vector<RecordEdits> records;
    for (const std::string& word : words) {
        const auto [name, value] = FieldEdit_Split(word);
        // Throws InputError when no map or more than one map has the name; a name given twice
        // passes here and is refused later by RecordEdit_Make.
        const SeemField& field = SeemMaps_Field(maps, name);
        // The value is tried on scratch bytes: its type alone decides here,
        // before any record is read.
        std::vector<uint8_t> scratch(static_cast<size_t>(field.offset) + field.length);
        const std::string refused = SeemField_Encode(field, value, scratch);
        if (!refused.empty())
            throw FieldRefused(name, fmt::format("seem set: {}={}: {} ({}); nothing written", name, value, refused,
                                                 SeemField_TypeText(field)));
        // A linear search keeps records in the order they are first named, each with its edits in
        // the order given.
        auto it = std::find_if(records.begin(), records.end(),
                               [&](const RecordEdits& r) { return r.seem == field.seem && r.record == field.record; });
        if (it == records.end()) it = records.insert(records.end(), {field.seem, field.record, {}});
        it->edits.push_back({&field, value});
    }
    return records;
}

SeemRecordRead NamedFields_Read(const CorvaneLibrary& library, uint16_t seem, uint16_t record, const char* command) {
    SeemRecordRead read = SeemRecord_Read(library, seem, record);
    // Only a lost link throws; a record missing from the phone comes back as its own outcome, for
    // the caller to show or refuse.
    if (read.outcome == SeemReadOutcome::LinkFailed)
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: the phone stopped answering at {}", command, Seem_Name({seem, record})));
    return read;
}

std::vector<RecordEdit> NamedFields_Make(const CorvaneLibrary& library, const std::vector<RecordEdits>& records,
                                         const char* command) {
    std::vector<RecordEdit> made;
    // Nothing is written here: every record is read and every edit made first, so a refusal in any
    // record leaves the phone unchanged.
    for (const RecordEdits& r : records) {
        const SeemRecordRead read = NamedFields_Read(library, r.seem, r.record, command);
        if (read.outcome != SeemReadOutcome::Read)
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: record {} is not on the phone; nothing written",
                                                                 command, Seem_Name({r.seem, r.record})));
        made.push_back(RecordEdit_Make(r.seem, r.record, r.edits, read.bytes));
    }
    return made;
}

std::vector<NamedFieldsWrite> NamedFields_Write(const CorvaneLibrary& library, const std::vector<RecordEdit>& edits,
                                                bool backup) {
    std::vector<NamedFieldsWrite> written;
    for (const RecordEdit& edit : edits) {
        // An edit whose bytes equal the phone's has nothing to write and gets no entry in the
        // result.
        if (edit.writeBytes.empty()) continue;
        SeemSafeWrite request{{edit.seem, edit.record}, edit.writeOffset, edit.writeBytes, backup, false};
        written.push_back({edit.seem, edit.record, SeemSafeWrite_Run(library, request)});
    }
    return written;
}

nlohmann::json NamedFields_RecordJson(uint16_t seem, uint16_t record, const SeemRecordRead& read,
                                      const std::vector<const SeemField*>& fields) {
    nlohmann::json json = {{"seem", seem},
                           {"record", record},
                           {"name", Seem_Name({seem, record})},
                           {"present", read.outcome == SeemReadOutcome::Read}};
    // A record missing from the phone gets only the four keys above.
    if (read.outcome != SeemReadOutcome::Read) return json;
    json["length"] = read.bytes.size();
    nlohmann::json list = nlohmann::json::array();
    for (const SeemField* field : fields) list.push_back(SeemField_Json(*field, SeemField_Decode(*field, read.bytes)));
    json["fields"] = list;
    return json;
}
