/*
 * Reads, checks and writes a backup folder's manifest, and verifies the record files it lists.
 * FromJson checks the format, the version, each number's range and each file name. It throws on
 * any mismatch. ToJson writes the same fields back in key order, so loading what was saved gives
 * the same manifest. SaveRecord writes a record's file and then calls Enter to list it. The caller
 * must save the manifest afterwards.
 */
#include "backup/seem_manifest.h"

#include <nlohmann/json.hpp>

#include "backup/local_files.h"
#include "backup/seem_records.h"
#include "backup/sha256.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* MANIFEST_NAME = "manifest.json";
constexpr const char* FORMAT = "corvane-seem-backup";
constexpr uint64_t VERSION = 1;
// The largest seem or record number, so each read number fits in 16 bits.
constexpr uint32_t SEEM_NUMBER_MAX = 0xFFFF;

uint16_t Number16(const json& value) {
    // The bound is checked before the cast, so the cast never truncates.
    return static_cast<uint16_t>(Local_JsonNumber(value, SEEM_NUMBER_MAX, "a seem or record number"));
}

// Turns an absent-record name such as "0040_0002" into its key, 0x00400002. A whole seem ("0040")
// or a record range ("0040_0002-0003") is rejected.
uint32_t NameKey(const std::string& name) {
    SeemRange range;
    range = SeemRange_Parse(name, "manifest");
    if (range.wholeSeems || range.firstRecord != range.lastRecord) throw std::invalid_argument("'" + name + "' is no record");
    return SeemManifest_Key(range.firstSeem, range.firstRecord);
}

}  // namespace

SeemManifest SeemManifest_FromJson(const json& document) {
    // The format and version are checked before any other field, so a foreign JSON file fails with
    // a clear reason.
    if (document.at("format").get<std::string>() != FORMAT) throw std::invalid_argument("not a seem backup manifest");
    if (Local_JsonNumber(document.at("version"), MANIFEST_VERSION_MAX, "the manifest's version") != VERSION)
        throw std::invalid_argument("a version this tool does not know");
    SeemManifest manifest;
    manifest.complete = document.at("complete").get<bool>();
    manifest.scanned = SeemSet::FromTexts(document.at("scanned").get<std::vector<std::string>>());
    // Only names of single records are accepted; badly formed ones throw from the range parser.
    for (const auto& name : document.at("absent")) manifest.absent.insert(NameKey(name.get<std::string>()));
    for (const auto& entry : document.at("records")) {
        SeemManifestRecord record;
        record.seem = Number16(entry.at("seem"));
        record.record = Number16(entry.at("record"));
        record.size = static_cast<uint32_t>(Local_JsonNumber(entry.at("size"), SEEM_RECORD_MAX_BYTES, "a record's size"));
        record.sha256 = entry.at("sha256").get<std::string>();
        record.time = entry.at("time").get<std::string>();
        // The file name must be the one the record's numbers give: seem 50 (0x32), record 1 must
        // name "0032_0001.seem".
        if (entry.at("file").get<std::string>() != SeemManifest_FileName(record.seem, record.record))
            throw std::invalid_argument("a record whose file is not named SSSS_RRRR.seem");
        // A second entry for the same seem and record replaces the first.
        manifest.records[SeemManifest_Key(record.seem, record.record)] = record;
    }
    return manifest;
}

namespace {

json ToJson(const SeemManifest& manifest) {
    json absent = json::array();
    // Keys go back to the same "SSSS_RRRR" names that NameKey reads.
    for (uint32_t key : manifest.absent)
        absent.push_back(SeemRecord_Name(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)));
    json records = json::array();
    // The map is ordered by key, so the records are written sorted by seem and then record.
    for (const auto& [key, r] : manifest.records)
        records.push_back({{"seem", r.seem},
                           {"record", r.record},
                           {"file", SeemManifest_FileName(r.seem, r.record)},
                           {"size", r.size},
                           {"sha256", r.sha256},
                           {"time", r.time}});
    return {{"format", FORMAT},          {"version", VERSION}, {"complete", manifest.complete},
            {"scanned", manifest.scanned.texts()}, {"absent", absent}, {"records", records}};
}

}  // namespace

std::string SeemManifest_FileName(uint16_t seem, uint16_t record) { return SeemRecord_Name(seem, record) + ".seem"; }

fs::path SeemManifest_Path(const fs::path& folder) { return folder / MANIFEST_NAME; }

SeemManifest SeemManifest_Load(const fs::path& folder, const std::string& operation) {
    SeemManifest manifest;
    // The manifest stays default-constructed (not complete, nothing scanned or saved) unless the
    // callback receives a document.
    Local_LoadJson(SeemManifest_Path(folder), operation, [&](const json& document) { manifest = SeemManifest_FromJson(document); });
    return manifest;
}

void SeemManifest_Save(const fs::path& folder, const SeemManifest& manifest, const std::string& operation) {
    Local_SaveJson(SeemManifest_Path(folder), ToJson(manifest), operation);
}

std::optional<std::vector<uint8_t>> SeemManifest_ReadVerified(const fs::path& folder, const SeemManifestRecord& record,
                                                              std::string& why) {
    auto bytes = Local_ReadWhole(folder, folder / SeemManifest_FileName(record.seem, record.record), record.size, why);
    if (!bytes) return std::nullopt;
    // The size is compared before hashing. The hex digest must match the stored text exactly, as
    // Enter stores the same function's output.
    if (bytes->size() != record.size || Sha256_Hex(bytes->data(), bytes->size()) != record.sha256) {
        why = "the saved file does not match the manifest";
        return std::nullopt;
    }
    return bytes;
}

void SeemManifest_SaveRecord(const fs::path& folder, SeemManifest& manifest, uint16_t seem, uint16_t record,
                             const std::vector<uint8_t>& bytes, const std::string& operation) {
    // The file is written before the entry, so the manifest never lists a record whose file write
    // failed.
    Local_WriteWhole(folder / SeemManifest_FileName(seem, record), bytes.data(), bytes.size(), operation);
    SeemManifest_Enter(manifest, seem, record, bytes);
}

void SeemManifest_Enter(SeemManifest& manifest, uint16_t seem, uint16_t record, const std::vector<uint8_t>& bytes) {
    SeemManifestRecord entry{seem, record, static_cast<uint32_t>(bytes.size()), Sha256_Hex(bytes.data(), bytes.size()),
                             Local_UtcNow()};
    manifest.records[SeemManifest_Key(seem, record)] = entry;
    // A record once refused and now saved leaves the absent set, so it is never in both.
    manifest.absent.erase(SeemManifest_Key(seem, record));
}
