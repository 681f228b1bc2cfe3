// seem diff A B: the records that differ between two seem backups, or between
// a backup and the phone (the side named "phone"), with each run of changed
// bytes, then the named fields that differ where a seem map describes the
// record:
//   0032_0001: 2 bytes differ
//     offset 4: 00 10 -> 01 11
//   0108_0002: only in A (6 bytes)
//     field display.contrast: 16 -> 273 (outside 0 to 31)
//   0143_0001: 2 bytes differ, size 21 -> 23
//     offset 21: -- -- -> 21 21
//   3 records differ
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "corvane_library.h"
#include "seem_maps/seem_map.h"

// The word that names the phone as a side.
constexpr const char* SEEM_DIFF_PHONE = "phone";

// Prints the differences; the number of records that differ. `connect` is
// called once, when a side is the phone. `maps` name the fields.
unsigned SeemDiff_Run(const std::function<const CorvaneLibrary&()>& connect, const std::string& sideA,
                      const std::string& sideB, const std::vector<SeemMap>& maps);
