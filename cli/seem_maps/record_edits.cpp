/*
 * Splits FIELD=VALUE words and applies one record's edits to a copy of its bytes. RecordEdit_Make
 * encodes each value in turn into the copy and keeps each field's decoded value before and after.
 * It then compares the copy with the original to find the one run of bytes to write.
 */
#include "seem_maps/record_edits.h"

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "exit_status.h"

std::pair<std::string, std::string> FieldEdit_Split(const std::string& word) {
    const auto equals = word.find('=');
    // The first '=' splits the word, so a value may contain '='; "display.contrast=20" splits at
    // index 16. A leading '=' leaves no name and is refused, while an empty value passes.
    if (equals == std::string::npos || equals == 0)
        throw InputError(fmt::format("seem set: '{}' is not FIELD=VALUE", word));
    return {word.substr(0, equals), word.substr(equals + 1)};
}

RecordEdit RecordEdit_Make(uint16_t seem, uint16_t record, const std::vector<FieldEdit>& edits,
                           const std::vector<uint8_t>& current) {
    RecordEdit edit{seem, record};
    edit.before = current;
    edit.after = current;
    std::set<std::string> given;
    for (const FieldEdit& e : edits) {
        const SeemField& field = *e.field;
        if (!given.insert(field.name).second)
            throw FieldRefused(field.name, fmt::format("seem set: {} is given twice", field.name));
        FieldChange change{&field, SeemField_Decode(field, current), {}};
        // Edits are encoded in turn into the same copy, so a later overlapping field overwrites
        // the bytes of an earlier one.
        const std::string refused = SeemField_Encode(field, e.value, edit.after);
        if (!refused.empty())
            throw FieldRefused(field.name, fmt::format("seem set: {}={}: {} ({}); nothing written", field.name,
                                                       e.value, refused, SeemField_TypeText(field)));
        change.after = SeemField_Decode(field, edit.after);
        edit.changes.push_back(std::move(change));
    }
    // The one write: from the first byte that changes to the last.
    const auto first = std::mismatch(edit.before.begin(), edit.before.end(), edit.after.begin());
    if (first.first == edit.before.end()) return edit;
    const auto last = std::mismatch(edit.before.rbegin(), edit.before.rend(), edit.after.rbegin());
    edit.writeOffset = static_cast<uint32_t>(first.first - edit.before.begin());
    // Before 00 11 22 33 and after 00 AA 22 BB give offset 1 and end 4, so AA 22 BB is written,
    // the unchanged 22 included.
    const size_t end = edit.before.size() - static_cast<size_t>(last.first - edit.before.rbegin());
    edit.writeBytes.assign(edit.after.begin() + edit.writeOffset, edit.after.begin() + static_cast<std::ptrdiff_t>(end));
    for (const FieldChange& change : edit.changes) {
        const SeemField& field = *change.field;
        const auto from = static_cast<std::ptrdiff_t>(field.offset);
        const auto to = from + static_cast<std::ptrdiff_t>(field.length);
        // Bytes are compared, so a warned field given its current value needs no confirmation.
        if (!field.warning.empty() && !std::equal(edit.before.begin() + from, edit.before.begin() + to, edit.after.begin() + from))
            edit.needsConfirmation = true;
    }
    return edit;
}
