// The phone's volumes: the first volume's name and free space, a named
// volume's free space. The library returns the phone's 32-bit number as a
// signed result; the tool reads it back as unsigned, so that a volume with 2 GiB
// or more free is not shown as negative (only all bits set stays a failure).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane_library.h"

struct VolumeInfo {
    std::string name;  // "/a/"
    uint32_t freeBytes = 0;
};

// File_VolInfo; throws ToolError naming `operation` when it fails.
VolumeInfo Volume_First(const CorvaneLibrary& library, const std::string& operation);
// File_GetFreeSpace of a volume named like "/c/", "/c" or "c".
VolumeInfo Volume_Named(const CorvaneLibrary& library, const std::string& volume, const std::string& operation);
// "/c", "c", "/c/" -> "/c/"; throws ToolError (Usage) for anything else.
std::string Volume_Normalize(const std::string& volume);
// The letters of the phone's volumes ("a", "c"): the first volume's, and
// every other letter the phone answers for with free space or entries.
std::vector<std::string> Volume_Letters(const CorvaneLibrary& library);
