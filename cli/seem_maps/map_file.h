// Reading and checking a seem map file.
//
// The file is TOML:
//
//   [map]
//   name = "Corvane virtual phone"
//   models = ["Corvane virtual phone"]
//   firmware = []                    # empty or left out: any
//   source = "..."
//   licence = "CC0-1.0"
//
//   [[record]]
//   seem = 0x0032
//   record = 0x0001
//   length = 16
//
//   [[field]]
//   name = "display.contrast"
//   seem = 0x0032
//   record = 0x0001
//   offset = 4
//   type = "unsigned"                # flag, unsigned, signed, enum, text, bytes
//   length = 2
//   order = "big"
//
// Every problem is found, not only the first, each with the line of the file
// it is on: a malformed file, unknown keys and types, fields that overlap,
// lie past their record's length or in a record the map does not describe,
// duplicate names. The file comes from anywhere: nothing in it makes the
// reader go past its limits (sizes, counts and lengths are bounded).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "seem_maps/seem_map.h"

struct MapProblem {
    uint32_t line = 0;  // 0: the file as a whole
    std::string message;
};

struct MapReading {
    SeemMap map;                       // whole only when `problems` is empty
    std::vector<MapProblem> problems;  // by line
};

// The most a map file may hold.
constexpr size_t SEEM_MAP_MAX_BYTES = 1 << 20;
constexpr size_t SEEM_MAP_MAX_FIELDS = 4096;  // and records
constexpr size_t SEEM_MAP_MAX_PROBLEMS = 100;  // further problems are counted in one last line

// Reads a map from its text; `path` names it in the map (and nowhere else).
MapReading SeemMap_Parse(std::string_view text, const std::string& path);
// Reads the file (refused when larger than SEEM_MAP_MAX_BYTES or unreadable).
MapReading SeemMap_Read(const std::string& path);
// A type's word in a map file: "flag", "unsigned", "signed", "enum", "text", "bytes".
const char* SeemMap_TypeWord(FieldType type);
// "FILE:LINE: MESSAGE", one a line.
std::string SeemMap_ProblemText(const std::string& path, const std::vector<MapProblem>& problems);
