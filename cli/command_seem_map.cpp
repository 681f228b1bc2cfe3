// seem maps [--map M] [--json]
// seem show [--map M] [SSSS_RRRR|FIELD...] [--json]
// seem set [--map M] FIELD=VALUE... [--yes] [--dry-run] [--no-backup]
#include <algorithm>
#include <map>
#include <memory>

#include <fmt/core.h>

#include "backup/seem_records.h"
#include "backup/terminal.h"
#include "commands.h"
#include "exit_status.h"
#include "json_output.h"
#include "seem_address.h"
#include "seem_maps/field_codec.h"
#include "seem_maps/map_lookup.h"
#include "seem_maps/named_fields.h"

namespace {

struct MapsOptions {
    std::string map;
    bool json = false;
};

struct ShowOptions {
    std::string map;
    std::vector<std::string> words;
    bool json = false;
};

// noBackup is inverted when it is passed to NamedFields_Write, so the previous bytes are saved
// unless --no-backup is given.
struct SetOptions {
    std::string map;
    std::vector<std::string> words;
    bool yes = false;
    bool dryRun = false;
    bool noBackup = false;
};

using RecordKey = uint32_t;
// Puts the seem in the high 16 bits and the record in the low 16, so one integer names a record:
// seem 0x0032 with record 0x0001 gives 0x00320001. AddressOf undoes this by shifting and
// truncating.
RecordKey KeyOf(uint16_t seem, uint16_t record) { return static_cast<RecordKey>(seem) << 16 | record; }
SeemAddress AddressOf(RecordKey key) { return {static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)}; }

// Warnings are printed to standard error and do not stop the command; only the maps are returned.
std::vector<SeemMap> ChooseMaps(const std::string& choice) {
    std::vector<std::string> warnings;
    std::vector<SeemMap> maps = SeemMaps_Choose(choice, warnings);
    for (const std::string& warning : warnings) fmt::print(stderr, "corvane: {}\n", warning);
    return maps;
}

// The records to read, each with its fields, in the order they were named.
struct RecordFields {
    RecordKey key;
    // These point into the fields vectors of the chosen SeemMap objects, so those maps must stay
    // alive and unchanged for as long as these pointers are used.
    std::vector<const SeemField*> fields;
};

void AddField(std::vector<RecordFields>& records, const SeemField* field) {
    const RecordKey key = KeyOf(field->seem, field->record);
    auto it = std::find_if(records.begin(), records.end(), [&](const RecordFields& r) { return r.key == key; });
    // insert returns an iterator to the new element at the end, so the field goes into the record
    // that was just added.
    if (it == records.end()) it = records.insert(records.end(), {key, {}});
    if (std::find(it->fields.begin(), it->fields.end(), field) == it->fields.end()) it->fields.push_back(field);
}

std::vector<RecordFields> ShownFields(const std::vector<SeemMap>& maps, const std::vector<std::string>& words) {
    std::vector<RecordFields> records;
    // With no words, every field of every chosen map is shown.
    if (words.empty())
        for (const SeemMap& map : maps)
            for (const SeemField& field : map.fields) AddField(records, &field);
    for (const std::string& word : words) {
        // Any word that is not a record name is taken as a field name and resolved against the
        // maps.
        if (!SeemMap_IsRecordName(word)) {
            AddField(records, &SeemMaps_Field(maps, word));
            continue;
        }
        std::vector<std::string> one{word};
        // Seem_TakeAddress works on a vector of words, so the single word is wrapped in a
        // one-element vector first.
        const SeemAddress address = Seem_TakeAddress(one);
        const auto fields = SeemMaps_RecordFields(maps, address.seem, address.record);
        // A named record that no map describes is an error; it is not skipped silently.
        if (fields.empty())
            throw InputError(fmt::format("seem show: no seem map describes record {}", Seem_Name(address)));
        for (const SeemField* field : fields) AddField(records, field);
    }
    // This can only happen with no words and chosen maps that hold no fields. Every word either
    // adds a field or throws.
    if (records.empty()) throw InputError("seem show: no seem map found (seem maps tells where they are looked for)");
    return records;
}

void PrintRecordText(RecordKey key, const SeemRecordRead& read, const std::vector<const SeemField*>& fields) {
    const std::string name = Seem_Name(AddressOf(key));
    // A record that was not read prints one line and none of its fields.
    if (read.outcome != SeemReadOutcome::Read) {
        fmt::print("{}: not on the phone\n", name);
        return;
    }
    fmt::print("{}: {} bytes\n", name, read.bytes.size());
    std::vector<std::string> values;
    // The widths are measured over all fields before anything is printed, so the columns line up.
    // The value width includes any problem suffix.
    size_t nameWidth = 0, valueWidth = 0;
    for (const SeemField* field : fields) {
        const FieldValue value = SeemField_Decode(*field, read.bytes);
        // A decode problem is shown after the value: text "20" with problem P prints as "20 (P)".
        values.push_back(value.text + (value.problem.empty() ? "" : " (" + value.problem + ")"));
        nameWidth = std::max(nameWidth, field->name.size());
        valueWidth = std::max(valueWidth, values.back().size());
    }
    for (size_t i = 0; i < fields.size(); ++i)
        fmt::print("  {:<{}} = {:<{}}  # {}\n", fields[i]->name, nameWidth, values[i], valueWidth, fields[i]->description);
}

// The maps and fields are resolved before ConnectPhone, so a bad map or an unknown name fails
// without waiting for the phone.
void RunShow(const GlobalOptions& global, const ShowOptions& options) {
    const std::vector<SeemMap> maps = ChooseMaps(options.map);
    const std::vector<RecordFields> records = ShownFields(maps, options.words);
    const CorvaneLibrary& library = ConnectPhone(global);
    nlohmann::json json = nlohmann::json::array();
    unsigned missing = 0;
    for (const RecordFields& r : records) {
        const SeemAddress address = AddressOf(r.key);
        const SeemRecordRead read = NamedFields_Read(library, address.seem, address.record, "seem show");
        // A missing record does not stop the loop. The remaining records are still read and
        // printed, and the count decides the exit status at the end.
        missing += read.outcome == SeemReadOutcome::Read ? 0 : 1;
        if (options.json) json.push_back(NamedFields_RecordJson(address.seem, address.record, read, r.fields));
        else PrintRecordText(r.key, read, r.fields);
    }
    // The JSON is printed in full before the failure is thrown, so the output stays whole even
    // when the exit status reports missing records.
    if (options.json) PrintJson({{"records", json}});
    // The suffix carries the verb: 1 gives "1 record is not on the phone", 2 gives "2 records are
    // not on the phone".
    if (missing > 0)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem show: {} record{} not on the phone", missing,
                                                             missing == 1 ? " is" : "s are"));
}

// --- set ----------------------------------------------------------------------------

void PrintChanges(const RecordEdit& edit) {
    // One line per changed field, followed by the field's warning when its map gives one.
    for (const FieldChange& change : edit.changes) {
        fmt::print("{} {}: {} -> {}\n", Seem_Name({edit.seem, edit.record}), change.field->name, change.before.text,
                   change.after.text);
        if (!change.field->warning.empty()) fmt::print("  warning: {}\n", change.field->warning);
    }
}

void RunSet(const GlobalOptions& global, const SetOptions& options) {
    const std::vector<SeemMap> maps = ChooseMaps(options.map);
    // The words are checked against the maps before connecting, so bad FIELD=VALUE input fails
    // before waiting for the phone.
    const std::vector<RecordEdits> records = NamedFields_Parse(maps, options.words);
    const CorvaneLibrary& library = ConnectPhone(global);
    // Each edit is built from the phone's current bytes. An edit with empty writeBytes already
    // holds the requested values.
    const std::vector<RecordEdit> made = NamedFields_Make(library, records, "seem set");
    bool confirm = false, changes = false;
    for (const RecordEdit& edit : made) {
        PrintChanges(edit);
        confirm = confirm || edit.needsConfirmation;
        changes = changes || !edit.writeBytes.empty();
    }
    // The order matters. Unchanged values return first, then a dry run returns, and only then can
    // a prompt appear, so neither case ever asks a question.
    if (!changes) return fmt::print("seem set: the phone holds these values already; nothing written\n");
    if (options.dryRun) return fmt::print("seem set: dry run; nothing written\n");
    // The prompt appears only if some edit needs confirmation and --yes was not given. Refusing
    // ends with the PhoneFailed status and nothing written.
    if (confirm && !options.yes && !Terminal_Confirm("Write these changes?"))
        throw ToolError(ExitStatus::PhoneFailed, "seem set: not confirmed; nothing written");
    // All edits go to one call; the backup flag is the inverse of --no-backup.
    NamedFields_Write(library, made, !options.noBackup);
}

// --- maps ---------------------------------------------------------------------------

std::string Listed(const std::vector<std::string>& words, const char* none) {
    // Joins with ", " ({"a", "b"} gives "a, b"); an empty list yields the placeholder none
    // instead.
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text.empty() ? none : text;
}

nlohmann::json MapJson(const FoundMap& found) {
    nlohmann::json problems = nlohmann::json::array();
    for (const MapProblem& p : found.reading.problems) problems.push_back({{"line", p.line}, {"message", p.message}});
    const SeemMap& map = found.reading.map;
    // A map with problems reports only its path and problems.
    if (!found.reading.problems.empty()) return {{"path", found.path.string()}, {"problems", problems}};
    // "records" and "fields" are counts here, not the lists themselves.
    return {{"path", found.path.string()}, {"name", map.name},     {"models", map.models},
            {"firmware", map.firmware},    {"source", map.source}, {"licence", map.licence},
            {"records", map.records.size()}, {"fields", map.fields.size()}, {"problems", problems}};
}

void PrintMap(const FoundMap& found) {
    const SeemMap& map = found.reading.map;
    if (!found.reading.problems.empty()) {
        fmt::print("{}: not usable\n{}\n", found.path.string(),
                   SeemMap_ProblemText(found.path.string(), found.reading.problems));
        return;
    }
    // Counts get singular or plural words; empty models print as "-" and empty firmware as "any".
    fmt::print("{} ({} field{} in {} record{})\n  file:     {}\n  models:   {}\n  firmware: {}\n  source:   {}\n"
               "  licence:  {}\n",
               map.name, map.fields.size(), map.fields.size() == 1 ? "" : "s", map.records.size(),
               map.records.size() == 1 ? "" : "s", found.path.string(), Listed(map.models, "-"),
               Listed(map.firmware, "any"), map.source, map.licence);
}

void RunMaps(const MapsOptions& options) {
    std::vector<FoundMap> found;
    // An explicit --map reads only that file and searches no folders.
    if (!options.map.empty()) found.push_back({options.map, SeemMap_Read(options.map)});
    else found = SeemMaps_FindAll();
    // JSON always lists the folders, even with --map, while text lists them only when searching.
    if (options.json) {
        nlohmann::json folders = nlohmann::json::array(), maps = nlohmann::json::array();
        for (const auto& folder : SeemMaps_Folders()) folders.push_back(folder.string());
        for (const FoundMap& f : found) maps.push_back(MapJson(f));
        PrintJson({{"folders", folders}, {"maps", maps}});
    } else {
        if (options.map.empty())
            for (const auto& folder : SeemMaps_Folders()) fmt::print("looked in {}\n", folder.string());
        for (const FoundMap& f : found) PrintMap(f);
        if (found.empty()) fmt::print("no seem maps found\n");
    }
    // Problems matter to the exit status only for a map named with --map. found.front() exists
    // because that branch pushed exactly one entry. Unusable maps found by searching are printed
    // but do not fail the command.
    if (!options.map.empty() && !found.front().reading.problems.empty())
        throw InputError(fmt::format("seem maps: {} is not usable", options.map));
}

// Help shared by show and set, which choose maps the same way.
constexpr const char* MAP_OPTION_HELP = "A seem map file, or the name of a map found (default: every map found)";

}  // namespace

void AddSeemMapCommands(CLI::App& seem, const GlobalOptions& global) {
    auto maps = std::make_shared<MapsOptions>();
    CLI::App* mapsCommand = AddCommand(seem, "maps", "List the seem maps found, or check one map file");
    mapsCommand->add_option("--map", maps->map, "Check this map file only: its problems, each with its line");
    mapsCommand->add_flag("--json", maps->json, "Print JSON: folders, maps (path, name, models, ..., problems)");
    mapsCommand->footer("Seem maps name the fields of seem records. They are looked for in\n"
                        "$XDG_DATA_HOME/corvane/seem-maps/ (~/.local/share/corvane/seem-maps/), then in\n"
                        "/usr/share/corvane/seem-maps/. Their format: docs/seem-maps.md.");
    // This callback does not capture global, so listing or checking maps never connects to the
    // phone.
    mapsCommand->callback([maps] { RunMaps(*maps); });

    auto show = std::make_shared<ShowOptions>();
    CLI::App* showCommand = AddCommand(seem, "show", "Show named fields of seem records with their values");
    showCommand->add_option("--map", show->map, MAP_OPTION_HELP);
    showCommand->add_option("SSSS_RRRR|FIELD", show->words, "A record (every field of it), or a field's name "
                                                              "(default: every field of the maps)");
    showCommand->add_flag("--json", show->json, "Print JSON: records, each with its fields and their values");
    showCommand->footer("Example: corvane --virtual seem show 0032_0001 phone.name");
    showCommand->callback([&global, show] { RunShow(global, *show); });

    auto set = std::make_shared<SetOptions>();
    CLI::App* setCommand = AddCommand(seem, "set", "Change named fields of seem records, safely");
    setCommand->add_option("--map", set->map, MAP_OPTION_HELP);
    // set needs at least one FIELD=VALUE; show may be run with none.
    setCommand->add_option("FIELD=VALUE", set->words, "The fields to change and their new values")->required();
    setCommand->add_flag("--yes", set->yes, "Do not ask before changing a field that has a warning");
    setCommand->add_flag("--dry-run", set->dryRun, "Show old -> new; write nothing");
    setCommand->add_flag("--no-backup", set->noBackup, "Do not save the records' previous bytes (as seem write)");
    setCommand->footer("Each value is checked against its field's type first. The fields of one record are written\n"
                       "in one seem write, which saves the previous bytes, reads the record back and puts the\n"
                       "previous bytes back when it does not hold what was written (see seem write --help).\n"
                       "Example: corvane --virtual seem set display.contrast=20 display.theme=night");
    setCommand->callback([&global, set] { RunSet(global, *set); });
}
