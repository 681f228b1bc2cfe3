// The manifest of a whole-phone backup folder (manifest.json beside one folder
// per volume, DIR/a/mobile/... for /a/mobile/...):
//   {"format": "corvane-phone-backup", "version": 1, "complete": true,
//    "entries": [{"path": "/a/mobile", "directory": true, "attributes": 16},
//                {"path": "/a/mobile/ring.mp3", "directory": false, "size": 52000,
//                 "attributes": 0, "sha256": "..."}]}
// A path that is not UTF-8 is kept in "path_bytes" (hexadecimal) beside a
// "path" that shows it (each stray byte as U+FFFD): names are never dropped.
// Rewritten whole (temporary name, then rename) as a backup goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

struct PhoneManifestEntry {
    std::string path;  // on the phone, without a closing '/'
    bool directory = false;
    uint32_t size = 0;
    uint16_t attributes = 0;
    std::string sha256;  // files only
};

// The phone book or the messages, read through the phone's modem mode and
// saved beside the files under a fixed name: "contacts": {"file":
// "contacts.vcf", "count": 13, "sha256": "..."}, "messages": {"file":
// "messages.json", ...}.
struct PhoneManifestSide {
    std::string file;
    uint64_t count = 0;
    std::string sha256;
};
constexpr const char* CONTACTS_FILE = "contacts.vcf";
constexpr const char* MESSAGES_FILE = "messages.json";

struct PhoneManifest {
    bool complete = false;
    std::optional<PhoneManifestSide> contacts;
    std::optional<PhoneManifestSide> messages;
    std::map<std::string, PhoneManifestEntry> entries;  // by path
};

// A manifest from its parsed JSON; std::exception (invalid_argument, or
// nlohmann's own) when it breaks the format: a field missing or of another
// type, a number out of its range, a path that would leave the folder.
PhoneManifest PhoneManifest_FromJson(const nlohmann::json& document);

// An empty manifest when the folder has none; InputError naming `operation`
// when it is there but does not parse.
PhoneManifest PhoneManifest_Load(const std::filesystem::path& folder, const std::string& operation);
void PhoneManifest_Save(const std::filesystem::path& folder, const PhoneManifest& manifest, const std::string& operation);
bool PhoneManifest_Exists(const std::filesystem::path& folder);

// Where a phone path lies in the backup folder: "/a/mobile/x" -> folder/a/mobile/x,
// each part as the local disk can hold it (local_names.h: on Windows a name
// with '\\', ':' or a device name is encoded, so it never leads elsewhere).
// None for a path the phone should not have sent (an empty, "." or ".." part,
// a 0 byte), which must never reach outside the folder.
std::optional<std::filesystem::path> PhoneManifest_LocalPath(const std::filesystem::path& folder,
                                                             const std::string& phonePath);
