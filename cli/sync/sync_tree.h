// What each side of a sync holds below its folder: one listing of the phone,
// one walk of the local folder, each entry by its path below the folder as the
// phone names it (a local name the disk had to encode is decoded,
// local_names.h). Links and devices on the local side are listed as such and
// never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "corvane_library.h"
#include "sync/sync_rules.h"

struct SyncEntry {
    SyncSide side;
    uint16_t attributes = 0;  // on the phone
    int64_t localTime = 0;    // on the local disk: the modification time in the disk's ticks
    // On the local disk: the path below the root as found there. The tree's key
    // is the phone's form of it, and a local name need not be the encoding of
    // that phone name (on Windows "%zz%41" stands for "%zzA", whose own local
    // encoding is "%25zzA"), so files found on the disk are opened by this.
    std::filesystem::path localRelative;
};

using SyncTree = std::map<std::string, SyncEntry>;

// The phone folder `root` (no closing '/') and everything below it, from one
// listing of the phone: whether a folder (or a file) of that name is there,
// and what it holds. A volume is always there.
struct SyncPhoneListing {
    bool folder = false;
    bool file = false;
    SyncTree tree;
};
SyncPhoneListing SyncTree_Phone(const CorvaneLibrary& library, const std::string& root, bool isVolume);
// Everything below the local folder `root`.
SyncTree SyncTree_Local(const std::filesystem::path& root);
// Where a path below the folders is on each side.
std::string SyncTree_PhonePath(const std::string& root, const std::string& relative);
std::filesystem::path SyncTree_LocalPath(const std::filesystem::path& root, const std::string& relative);
// The local file's modification time, as SyncTree_Local gives it.
int64_t SyncTree_LocalTime(const std::filesystem::path& path);
