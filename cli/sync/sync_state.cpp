/*
 * Loads and saves the record of one pair's last sync as a JSON file whose name comes from a hash
 * of the two roots. Load makes the local root absolute and normal, names the file from both roots,
 * and fills the records from it. If the file cannot be read, Load reports it on stderr and returns
 * no records, so a later comparison has nothing to trust. Save writes the whole map back, each
 * path as hexadecimal bytes, after making the record's folder.
 */
#include "sync/sync_state.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "backup/local_files.h"
#include "backup/sha256.h"
#include "exit_status.h"
#include "local_disk.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* FORMAT = "corvane-sync-state";
constexpr uint64_t VERSION = 1;
constexpr size_t ID_DIGITS = 32;
constexpr size_t SHA256_DIGITS = 64;
// Attributes are kept in a uint16_t, so a larger stored number is refused before the cast rather
// than cut short.
constexpr uint64_t ATTRIBUTES_MAX = 0xFFFF;

// Paths are kept in hexadecimal: a phone name need not be UTF-8, and JSON
// strings hold nothing else.
std::string Hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two lowercase digits, high nibble first: the byte 0x2F becomes "2f".
    for (unsigned char c : bytes) hex += {DIGITS[c >> 4], DIGITS[c & 0xF]};
    return hex;
}

int Digit(char c) {
    // Only lowercase digits are accepted, which is all Hex writes; an uppercase digit throws.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("a path that is not hexadecimal");
}

std::string FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("a path of odd length");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(Digit(hex[i]) * 16 + Digit(hex[i + 1]));
    return bytes;
}

std::string Key(const std::string& phoneRoot, const std::string& localRoot) {
    // The newline keeps the two roots apart: without it ("/ab", "c") and ("/a", "bc") would hash
    // the same text. Only the first 32 hex digits name the file.
    const std::string pair = phoneRoot + '\n' + localRoot;
    return Sha256_Hex(pair.data(), pair.size()).substr(0, ID_DIGITS);
}

SyncRecord RecordFromJson(const json& item) {
    SyncRecord record;
    record.size = Local_JsonNumber(item.at("size"), UINT32_MAX, "a size");
    record.attributes = static_cast<uint16_t>(Local_JsonNumber(item.at("attributes"), ATTRIBUTES_MAX, "attributes"));
    // This is checked before get<int64_t>, so a fractional or non-numeric time is refused rather
    // than converted.
    if (!item.at("local_time").is_number_integer()) throw std::invalid_argument("a local_time that is no whole number");
    record.localTime = item.at("local_time").get<int64_t>();
    record.sha256 = item.at("sha256").get<std::string>();
    if (record.sha256.size() != SHA256_DIGITS) throw std::invalid_argument("a sha256 of the wrong length");
    return record;
}

void Convert(const json& document, SyncState& state) {
    if (document.at("format") != FORMAT) throw std::invalid_argument("not a sync record");
    if (Local_JsonNumber(document.at("version"), MANIFEST_VERSION_MAX, "the version") != VERSION)
        throw std::invalid_argument("a version this corvane does not know");
    // A path listed twice keeps its last entry.
    for (const auto& item : document.at("files")) state.records[FromHex(item.at("path_hex"))] = RecordFromJson(item);
}

}  // namespace

fs::path SyncState_Folder() {
    const fs::path folder = LocalDisk_UserFolder(UserFolderKind::State);
    return (folder.empty() ? fs::temp_directory_path() / "corvane" : folder) / "sync";
}

SyncState SyncState_Load(const std::string& phoneRoot, const fs::path& localRoot) {
    SyncState state;
    state.phoneRoot = phoneRoot;
    std::error_code error;
    // Normalizing makes spellings such as a/./b and a/b name the same record file.
    state.localRoot = fs::absolute(localRoot, error).lexically_normal().string();
    state.file = SyncState_Folder() / (Key(state.phoneRoot, state.localRoot) + ".json");
    try {
        Local_LoadJson(state.file, "sync", [&](const json& document) { Convert(document, state); });
    } catch (const InputError& failure) {
        fmt::print(stderr, "corvane: {}; every file of the same size is compared by content\n", failure.what());
        // Clearing drops any records Convert stored before a later entry failed, so a half-read
        // file is never used.
        state.records.clear();
    }
    return state;
}

void SyncState_Save(const SyncState& state) {
    json files = json::array();
    for (const auto& [path, record] : state.records)
        files.push_back({{"path_hex", Hex(path)},
                         {"size", record.size},
                         {"attributes", record.attributes},
                         {"local_time", record.localTime},
                         {"sha256", record.sha256}});
    const json document = {{"format", FORMAT},
                           {"version", VERSION},
                           {"phone_hex", Hex(state.phoneRoot)},
                           {"local_hex", Hex(state.localRoot)},
                           {"files", files}};
    std::error_code error;
    // Made first because the record folder does not exist before the first sync.
    fs::create_directories(state.file.parent_path(), error);
    Local_SaveJson(state.file, document, "sync");
}
