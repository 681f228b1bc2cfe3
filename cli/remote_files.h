// The phone's file system as the tool sees it: searches turned into entries
// (full path, size, attributes), and the lookup of one path.
//
// The phone answers a search with the entries whose path matches: the part of
// a pattern before its first asterisk is a path prefix, the rest is matched
// against what follows it ('*' matches any run of characters). Each listed
// record carries the size in tailLong and the attributes in tailWordB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane_library.h"

// The attribute bit of a directory.
constexpr uint16_t ATTRIBUTE_DIRECTORY = 0x10;

struct RemoteEntry {
    std::string name;  // the full path
    uint32_t size = 0;
    uint16_t attributes = 0;
    bool isDirectory() const { return (attributes & ATTRIBUTE_DIRECTORY) != 0; }
};

// Every entry (no pattern) or those matching `pattern`, sorted by path. A
// search that finds nothing gives none (the library does not tell it from a
// failed search); a listing that fails throws ToolError naming `operation`.
std::vector<RemoteEntry> Remote_Search(const CorvaneLibrary& library, const std::string* pattern,
                                       const std::string& operation);
// The entry of exactly this path, if the phone has one.
std::optional<RemoteEntry> Remote_Find(const CorvaneLibrary& library, const std::string& path,
                                       const std::string& operation);
// The text after the last '/'.
std::string Remote_BaseName(const std::string& path);
