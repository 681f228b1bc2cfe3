// The record of the last sync of a pair (a phone folder and a local folder):
// for each file synced, its size, the phone's attributes, the local file's
// modification time and the SHA-256 of its bytes. The phone lists no times,
// so this is what lets a later sync trust a file of the same size without
// reading it again.
//
// One file a pair, whichever way it was synced:
// $XDG_STATE_HOME/corvane/sync/ID.json (default ~/.local/state/corvane/sync;
// Windows: %LOCALAPPDATA%\corvane\sync), ID a hash of the phone folder and the
// local folder's absolute path. A record that cannot be read is no record: a
// file it would have vouched for is compared by content instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

struct SyncRecord {
    uint64_t size = 0;
    uint16_t attributes = 0;  // the phone file's
    int64_t localTime = 0;    // the local file's modification time, in the disk's own ticks
    std::string sha256;
};

struct SyncState {
    std::filesystem::path file;
    std::string phoneRoot;
    std::string localRoot;
    std::map<std::string, SyncRecord> records;  // by the path below both roots, as the phone names it
};

std::filesystem::path SyncState_Folder();
// The pair's record; empty when there is none (or it cannot be read: said on stderr).
SyncState SyncState_Load(const std::string& phoneRoot, const std::filesystem::path& localRoot);
// Written whole under a temporary name, then renamed onto the record.
void SyncState_Save(const SyncState& state);
