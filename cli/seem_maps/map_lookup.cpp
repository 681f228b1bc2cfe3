/*
 * Finds seem map files in a user folder and in the tool's own folder, reads each one, and keeps
 * the maps a --map choice names. It then looks up a field by name, or the fields of a record,
 * across the chosen maps. SeemMaps_FindAll reads the user folder first, so a user's file hides a
 * tool file with the same file name. SeemMaps_Choose reads an existing file path directly, or else
 * filters SeemMaps_FindAll by map name, stem or file name. Ambiguous or missing matches end in
 * InputError.
 */
#include "seem_maps/map_lookup.h"

#include <algorithm>
#include <set>

#include <fmt/core.h>

#include "exit_status.h"
#include "library_loader.h"
#include "local_disk.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* MAP_EXTENSION = ".toml";
// Files past this count are never seen, and which ones are kept depends on the directory's order,
// since sorting happens after the cut.
constexpr size_t FOLDER_FILES_MAX = 1000;  // map files read from one folder

fs::path UserFolder() {
    const fs::path tool = LocalDisk_UserFolder(UserFolderKind::Data);
    // An empty result stays empty so that SeemMaps_Folders leaves it out.
    return tool.empty() ? tool : tool / "seem-maps";
}

// The maps that come with the tool: the source tree's for the build tree's
// tool, else those installed beside it, else the system's.
fs::path SystemFolder() {
    const fs::path here = Loader_ExecutableDirectory();
    std::error_code error;
#if defined(CORVANE_BUILD_TOOL_DIR) && defined(CORVANE_SOURCE_SEEM_MAPS)
    // With the error_code overload, a missing build directory makes this false instead of
    // throwing.
    if (!here.empty() && fs::equivalent(here, CORVANE_BUILD_TOOL_DIR, error)) return CORVANE_SOURCE_SEEM_MAPS;
#endif
#if defined(_WIN32)
    return here.empty() ? fs::path() : here / "seem-maps";
#else
    // For example, a tool in /opt/x/bin looks in /opt/x/share/corvane/seem-maps.
    const fs::path beside = here.parent_path() / "share" / "corvane" / "seem-maps";
    if (!here.empty() && fs::is_directory(beside, error)) return beside;
    return "/usr/share/corvane/seem-maps";
#endif
}

bool IsMapFile(const fs::directory_entry& entry) {
    std::error_code error;
    // The extension is tested first, so only .toml entries cost a status call, and a failed status
    // counts as not a file.
    return entry.path().extension() == MAP_EXTENSION && entry.is_regular_file(error);
}

std::string Stem(const fs::path& path) { return path.stem().string(); }

std::string MapNames(const std::vector<const SeemMap*>& maps) {
    std::string names;
    // Gives "name (path), name (path)", which is used in the ambiguity messages.
    for (const SeemMap* map : maps) names += (names.empty() ? "" : ", ") + map->name + " (" + map->path + ")";
    return names;
}

[[noreturn]] void BadMap(const FoundMap& found) {
    throw InputError("seem map " + found.path.string() + " has problems:\n" +
                     SeemMap_ProblemText(found.path.string(), found.reading.problems));
}

}  // namespace

std::vector<fs::path> SeemMaps_Folders() {
    std::vector<fs::path> folders;
    // The user folder must come first because SeemMaps_FindAll keeps the first file of each name.
    for (const fs::path& folder : {UserFolder(), SystemFolder()})
        if (!folder.empty()) folders.push_back(folder);
    return folders;
}

std::vector<FoundMap> SeemMaps_FindAll() {
    std::vector<FoundMap> found;
    std::set<std::string> names;  // a user's file hides the system's of the same name
    for (const fs::path& folder : SeemMaps_Folders()) {
        std::vector<fs::path> files;
        std::error_code error;
        // An unreadable or missing folder ends the loop quietly, and files gathered before the
        // error are still used.
        for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            if (IsMapFile(*it)) files.push_back(it->path());
            if (files.size() >= FOLDER_FILES_MAX) break;
        }
        // Sorting makes the result, and which duplicate wins, independent of directory order.
        std::sort(files.begin(), files.end());
        // insert fails for a file name already taken by an earlier folder. Every kept file is read
        // whether or not it is later chosen.
        for (const fs::path& file : files)
            if (names.insert(file.filename().string()).second) found.push_back({file, SeemMap_Read(file.string())});
    }
    return found;
}

std::vector<SeemMap> SeemMaps_Choose(const std::string& choice, std::vector<std::string>& warnings) {
    std::error_code error;
    // A path to an existing file wins over a map name. A failed check treats the choice as a name.
    if (!choice.empty() && fs::is_regular_file(choice, error)) {
        FoundMap file{choice, SeemMap_Read(choice)};
        if (!file.reading.problems.empty()) BadMap(file);
        return {file.reading.map};
    }
    std::vector<SeemMap> maps;
    for (FoundMap& found : SeemMaps_FindAll()) {
        // "phone.toml" matches the file name, "phone" matches the stem or the map's name, and an
        // empty choice takes every map.
        const bool named = choice.empty() || found.reading.map.name == choice || Stem(found.path) == choice ||
                           found.path.filename() == choice;
        if (!named) continue;
        if (!found.reading.problems.empty()) {
            // A map the user named must be whole. Unnamed broken maps only warn, and only with
            // their first problem.
            if (!choice.empty()) BadMap(found);
            warnings.push_back(fmt::format("seem map {} is not used: {}", found.path.string(),
                                           SeemMap_ProblemText(found.path.string(), {found.reading.problems.front()})));
            continue;
        }
        // Moving is allowed because `found` lives in the temporary vector returned by
        // SeemMaps_FindAll.
        maps.push_back(std::move(found.reading.map));
    }
    if (!choice.empty() && maps.empty())
        throw InputError(fmt::format("seem: --map {}: no such file, and no seem map of that name (seem maps lists them)",
                                     choice));
    // With no choice, several maps are kept, and ambiguity is decided per field or record later.
    if (maps.size() > 1 && !choice.empty())
        throw InputError(fmt::format("seem: --map {}: more than one map has that name: {}", choice,
                                     MapNames([&] {
                                         std::vector<const SeemMap*> list;
                                         for (const SeemMap& m : maps) list.push_back(&m);
                                         return list;
                                     }())));
    return maps;
}

// The returned reference points into `maps` and stays valid only while `maps` does.
const SeemField& SeemMaps_Field(const std::vector<SeemMap>& maps, const std::string& name) {
    const SeemField* found = nullptr;
    std::vector<const SeemMap*> holders;
    for (const SeemMap& map : maps)
        for (const SeemField& field : map.fields)
            if (field.name == name) {
                found = &field;
                holders.push_back(&map);
            }
    if (holders.empty())
        throw InputError(maps.empty() ? fmt::format("seem: no seem map found for {} (seem maps tells where they are looked "
                                                    "for; --map FILE takes one)",
                                                    name)
                                      : fmt::format("seem: no field {} in the seem maps ({})", name, [&] {
                                            std::vector<const SeemMap*> all;
                                            for (const SeemMap& m : maps) all.push_back(&m);
                                            return MapNames(all);
                                        }()));
    if (holders.size() > 1)
        throw InputError(fmt::format("seem: {} is in more than one seem map: {}; choose one with --map", name,
                                     MapNames(holders)));
    return *found;
}

// Fields come only from the first map that holds the record, and a second holder throws. No holder
// gives an empty vector without an error.
std::vector<const SeemField*> SeemMaps_RecordFields(const std::vector<SeemMap>& maps, uint16_t seem, uint16_t record) {
    std::vector<const SeemMap*> holders;
    std::vector<const SeemField*> fields;
    for (const SeemMap& map : maps) {
        bool holds = false;
        for (const SeemField& field : map.fields)
            if (field.seem == seem && field.record == record) {
                if (holders.empty()) fields.push_back(&field);
                holds = true;
            }
        if (holds) holders.push_back(&map);
    }
    if (holders.size() > 1)
        throw InputError(fmt::format("seem: record {} is in more than one seem map: {}; choose one with --map",
                                     SeemMap_RecordName(seem, record), MapNames(holders)));
    return fields;
}
