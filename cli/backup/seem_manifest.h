// The manifest of a seem backup folder (manifest.json beside one file per
// record, SSSS_RRRR.seem):
//   {"format": "corvane-seem-backup", "version": 1, "complete": true,
//    "scanned": ["0000-0031", "0033"],      seems read until the phone refused
//    "absent": ["0040_0002"],               records named alone that the phone refused
//    "records": [{"seem": 50, "record": 1, "file": "0032_0001.seem", "size": 16,
//                 "sha256": "...", "time": "2026-12-13T06:20:11Z"}]}
// It is rewritten whole (under a temporary name, then renamed) as a backup goes
// on, so that an interrupted backup can be resumed from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backup/seem_ranges.h"

struct SeemManifestRecord {
    uint16_t seem = 0;
    uint16_t record = 0;
    uint32_t size = 0;
    std::string sha256;
    std::string time;
};

struct SeemManifest {
    bool complete = false;
    SeemSet scanned;
    std::set<uint32_t> absent;                       // SeemManifest_Key
    std::map<uint32_t, SeemManifestRecord> records;  // by SeemManifest_Key: seem, then record
};

constexpr uint32_t SeemManifest_Key(uint16_t seem, uint16_t record) { return uint32_t{seem} << 16 | record; }

// "0032_0001.seem"
std::string SeemManifest_FileName(uint16_t seem, uint16_t record);
std::filesystem::path SeemManifest_Path(const std::filesystem::path& folder);
// A manifest from its parsed JSON; std::exception when it breaks the format
// (a field missing or of another type, a number out of its range, a record
// file not named for its record).
SeemManifest SeemManifest_FromJson(const nlohmann::json& document);

// The folder's manifest; an empty one when the folder has none. Throws
// InputError naming `operation` when it is there but does not parse.
SeemManifest SeemManifest_Load(const std::filesystem::path& folder, const std::string& operation);
void SeemManifest_Save(const std::filesystem::path& folder, const SeemManifest& manifest, const std::string& operation);

// The record's saved bytes, when its file is there, a regular file (no link),
// and matches the manifest's size and SHA-256; none otherwise, with `why`.
std::optional<std::vector<uint8_t>> SeemManifest_ReadVerified(const std::filesystem::path& folder,
                                                              const SeemManifestRecord& record, std::string& why);
// Enters the record in the manifest: size, SHA-256, the time now (writing
// its file and saving the manifest are the caller's).
void SeemManifest_Enter(SeemManifest& manifest, uint16_t seem, uint16_t record, const std::vector<uint8_t>& bytes);
// Saves the record's file and enters it in the manifest (saving the manifest
// is the caller's).
void SeemManifest_SaveRecord(const std::filesystem::path& folder, SeemManifest& manifest, uint16_t seem,
                             uint16_t record, const std::vector<uint8_t>& bytes, const std::string& operation);
