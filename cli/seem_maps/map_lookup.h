// Where a user's seem maps are, and which map names a field or a record.
//
// Maps are the *.toml files of the user's folder ($XDG_DATA_HOME/corvane/
// seem-maps, ~/.local/share/... when unset; %LOCALAPPDATA%\corvane\seem-maps
// on Windows), then of the system's (/usr/share/corvane/seem-maps, or the
// share/corvane/seem-maps beside an installed tool, or the source tree's
// seem-maps/ for the build tree's tool). A file of the user's folder hides a
// system file of the same name. `--map M` takes a file, or the name of a map
// found there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "seem_maps/map_file.h"

struct FoundMap {
    std::filesystem::path path;
    MapReading reading;  // its map, or the problems that keep it out of use
};

// The folders searched, the user's first.
std::vector<std::filesystem::path> SeemMaps_Folders();
// Every map file in the folders, by folder and then file name.
std::vector<FoundMap> SeemMaps_FindAll();

// The maps a command uses: the one `choice` names (a file, or a map's name or
// file name among those found), else every good map found. A bad chosen map,
// or a name that matches none, throws InputError with the problems.
// `warnings` gets one line for each map found that has problems (not used).
std::vector<SeemMap> SeemMaps_Choose(const std::string& choice, std::vector<std::string>& warnings);

// The field called `name` in the maps; throws InputError when no map or more
// than one has it.
const SeemField& SeemMaps_Field(const std::vector<SeemMap>& maps, const std::string& name);
// The fields of one record: from the one map that describes the record (more
// than one: InputError, naming them; none: empty).
std::vector<const SeemField*> SeemMaps_RecordFields(const std::vector<SeemMap>& maps, uint16_t seem, uint16_t record);
