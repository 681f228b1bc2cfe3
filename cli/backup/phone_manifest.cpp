#include "backup/phone_manifest.h"

#include <nlohmann/json.hpp>

#include "backup/local_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* MANIFEST_NAME = "manifest.json";
constexpr const char* FORMAT = "corvane-phone-backup";
constexpr int VERSION = 1;

PhoneManifest FromJson(const json& document) {
    if (document.at("format").get<std::string>() != FORMAT) throw std::invalid_argument("not a phone backup manifest");
    if (document.at("version").get<int>() != VERSION) throw std::invalid_argument("a version this tool does not know");
    PhoneManifest manifest;
    manifest.complete = document.at("complete").get<bool>();
    for (const auto& item : document.at("entries")) {
        PhoneManifestEntry entry;
        entry.path = item.at("path").get<std::string>();
        entry.directory = item.at("directory").get<bool>();
        entry.attributes = item.at("attributes").get<uint16_t>();
        if (!entry.directory) {
            entry.size = item.at("size").get<uint32_t>();
            entry.sha256 = item.at("sha256").get<std::string>();
        }
        if (!PhoneManifest_LocalPath("backup", entry.path)) throw std::invalid_argument("a path outside the folder: " + entry.path);
        manifest.entries[entry.path] = entry;
    }
    return manifest;
}

json ToJson(const PhoneManifest& manifest) {
    json entries = json::array();
    for (const auto& [path, e] : manifest.entries) {
        json item = {{"path", e.path}, {"directory", e.directory}, {"attributes", e.attributes}};
        if (!e.directory) {
            item["size"] = e.size;
            item["sha256"] = e.sha256;
        }
        entries.push_back(item);
    }
    return {{"format", FORMAT}, {"version", VERSION}, {"complete", manifest.complete}, {"entries", entries}};
}

}  // namespace

bool PhoneManifest_Exists(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / MANIFEST_NAME, error);
}

PhoneManifest PhoneManifest_Load(const fs::path& folder, const std::string& operation) {
    PhoneManifest manifest;
    Local_LoadJson(folder / MANIFEST_NAME, operation, [&](const json& document) { manifest = FromJson(document); });
    return manifest;
}

void PhoneManifest_Save(const fs::path& folder, const PhoneManifest& manifest, const std::string& operation) {
    Local_SaveJson(folder / MANIFEST_NAME, ToJson(manifest), operation);
}

std::optional<fs::path> PhoneManifest_LocalPath(const fs::path& folder, const std::string& phonePath) {
    if (phonePath.size() < 2 || phonePath[0] != '/') return std::nullopt;
    fs::path local = folder;
    size_t start = 1;
    while (start <= phonePath.size()) {
        const size_t end = std::min(phonePath.find('/', start), phonePath.size());
        const std::string part = phonePath.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            part.find('\0') != std::string::npos || part.find(':') != std::string::npos)
            return std::nullopt;
        local /= part;
        start = end + 1;
    }
    return local;
}
