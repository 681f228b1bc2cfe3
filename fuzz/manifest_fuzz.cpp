// A backup folder's manifest from anywhere: the first byte picks the format
// (phone backup or seem backup), the rest is the manifest's text. Beyond the
// sanitizers: what a manifest that loads holds lies within its ranges, and
// every path maps inside the folder.
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <nlohmann/json.hpp>

#include "backup/phone_manifest.h"
#include "backup/seem_manifest.h"
#include "backup/seem_records.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

void CheckPhone(const nlohmann::json& document) {
    const PhoneManifest manifest = PhoneManifest_FromJson(document);
    for (const auto& [path, entry] : manifest.entries) {
        const auto local = PhoneManifest_LocalPath("folder", path);
        Require(local.has_value());
        const std::filesystem::path inside = local->lexically_relative("folder");
        Require(!inside.empty() && *inside.begin() != "..");
    }
}

void CheckSeems(const nlohmann::json& document) {
    const SeemManifest manifest = SeemManifest_FromJson(document);
    for (const auto& [key, record] : manifest.records) {
        Require(record.size <= SEEM_RECORD_MAX_BYTES);
        Require(key == SeemManifest_Key(record.seem, record.record));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const nlohmann::json document = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (document.is_discarded()) return 0;
    try {
        if (data[0] & 1) CheckSeems(document);
        else CheckPhone(document);
    } catch (const std::exception&) {
        // refused: what a manifest that breaks the format must give
    }
    return 0;
}
