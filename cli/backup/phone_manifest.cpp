#include "backup/phone_manifest.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "backup/local_files.h"
#include "exit_status.h"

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
    const fs::path path = folder / MANIFEST_NAME;
    if (!PhoneManifest_Exists(folder)) return {};
    const auto bytes = Local_ReadWhole(path);
    if (!bytes) throw InputError(fmt::format("{}: cannot read {}", operation, path.string()));
    try {
        return FromJson(json::parse(bytes->begin(), bytes->end()));
    } catch (const std::exception& failure) {
        throw InputError(fmt::format("{}: {} does not parse: {}", operation, path.string(), Local_Reason(failure)));
    }
}

void PhoneManifest_Save(const fs::path& folder, const PhoneManifest& manifest, const std::string& operation) {
    const std::string text = ToJson(manifest).dump(1) + "\n";
    Local_WriteWhole(folder / MANIFEST_NAME, text.data(), text.size(), operation);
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
