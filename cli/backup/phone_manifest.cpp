/*
 * Converts a PhoneManifest to and from the JSON of manifest.json, and maps phone paths into the
 * backup folder. Load parses through PhoneManifest_FromJson, which checks the format, the version,
 * field types and ranges, and refuses any entry path that PhoneManifest_LocalPath would refuse.
 * Save writes ToJson's document. Names that are not UTF-8 travel byte for byte in path_bytes, and
 * GetPath prefers that field on the way back.
 */
#include "backup/phone_manifest.h"

#include <nlohmann/json.hpp>

#include "backup/local_files.h"
#include "transfers/local_names.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* MANIFEST_NAME = "manifest.json";
constexpr const char* FORMAT = "corvane-phone-backup";
constexpr uint64_t VERSION = 1;
// A phone path that is not UTF-8 (JSON strings hold nothing else) is kept
// whole under this key, in hexadecimal, beside a "path" readable by people.
constexpr const char* PATH_BYTES = "path_bytes";

// Is `text` well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF)?
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3 and
        // 11110xxx 4. A stray continuation byte (10xxxxxx), or a byte of 0xF8 and above, gives 0
        // and fails.
        size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Keeps only the lead byte's payload bits. For a two-byte lead the mask is 0x7F >> 2 =
        // 0x1F, so 0xC3 gives 0x03, and with a following 0xA9 the loop makes (0x03 << 6) | 0x29 =
        // 0xE9.
        uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        // SMALLEST[length] is the least code that needs that many bytes, so the overlong C0 80
        // (code 0) fails. Surrogates D800 to DFFF and codes past 10FFFF fail too.
        if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string Hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {DIGITS[c >> 4], DIGITS[c & 0xF]};
    return hex;
}

std::string FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("a path_bytes of odd length");
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Each byte that does not make UTF-8 shown as U+FFFD: for people only.
std::string Readable(const std::string& path) {
    // Dumps the path as a quoted JSON string literal with ensure_ascii off, each invalid byte
    // replaced by U+FFFD instead of throwing; PutPath parses that literal back into a plain
    // string.
    return json(path).dump(-1, ' ', false, json::error_handler_t::replace);
}

void PutPath(json& item, const std::string& path) {
    if (IsUtf8(path)) {
        item["path"] = path;
        return;
    }
    // The readable form has lost the stray bytes, so the exact bytes are stored beside it as well.
    item["path"] = json::parse(Readable(path));
    item[PATH_BYTES] = Hex(path);
}

std::string GetPath(const json& item) {
    // When present, path_bytes always wins: "path" is then only for people and may hold U+FFFD in
    // place of the phone's bytes.
    if (item.contains(PATH_BYTES)) return FromHex(item.at(PATH_BYTES).get<std::string>());
    return item.at("path").get<std::string>();
}

}  // namespace

namespace {

// A side's file is one fixed name, never a path: the manifest is read from
// a folder that may have come from anywhere.
std::optional<PhoneManifestSide> GetSide(const json& document, const char* key, const char* file) {
    if (!document.contains(key)) return std::nullopt;
    const json& item = document.at(key);
    PhoneManifestSide side;
    side.file = item.at("file").get<std::string>();
    if (side.file != file) throw std::invalid_argument(std::string("the manifest's ") + key + " file is not " + file);
    side.count = Local_JsonNumber(item.at("count"), UINT32_MAX, "a count");
    side.sha256 = item.at("sha256").get<std::string>();
    return side;
}

void PutSide(json& document, const char* key, const std::optional<PhoneManifestSide>& side) {
    if (side) document[key] = {{"file", side->file}, {"count", side->count}, {"sha256", side->sha256}};
}

}  // namespace

PhoneManifest PhoneManifest_FromJson(const json& document) {
    if (document.at("format").get<std::string>() != FORMAT) throw std::invalid_argument("not a phone backup manifest");
    // The version is first read as a number no larger than MANIFEST_VERSION_MAX, then must equal
    // VERSION, so a newer manifest is refused rather than half read.
    if (Local_JsonNumber(document.at("version"), MANIFEST_VERSION_MAX, "the manifest's version") != VERSION)
        throw std::invalid_argument("a version this tool does not know");
    PhoneManifest manifest;
    manifest.complete = document.at("complete").get<bool>();
    manifest.contacts = GetSide(document, "contacts", CONTACTS_FILE);
    manifest.messages = GetSide(document, "messages", MESSAGES_FILE);
    for (const auto& item : document.at("entries")) {
        PhoneManifestEntry entry;
        entry.path = GetPath(item);
        entry.directory = item.at("directory").get<bool>();
        entry.attributes = static_cast<uint16_t>(Local_JsonNumber(item.at("attributes"), UINT16_MAX, "attributes"));
        if (!entry.directory) {
            entry.size = static_cast<uint32_t>(Local_JsonNumber(item.at("size"), UINT32_MAX, "a file's size"));
            entry.sha256 = item.at("sha256").get<std::string>();
        }
        // The folder "backup" is only a placeholder: the call checks the path's shape (leading
        // '/', no empty, "." or ".." part, no 0 byte), and its result is otherwise dropped.
        if (!PhoneManifest_LocalPath("backup", entry.path)) throw std::invalid_argument("a path outside the folder: " + entry.path);
        // Keyed by the exact path bytes, so a path listed twice keeps its last entry.
        manifest.entries[entry.path] = entry;
    }
    return manifest;
}

namespace {

json ToJson(const PhoneManifest& manifest) {
    json entries = json::array();
    // The map is ordered by path, so entries come out sorted, and a folder precedes its contents
    // because its path is their prefix.
    for (const auto& [path, e] : manifest.entries) {
        json item = {{"directory", e.directory}, {"attributes", e.attributes}};
        PutPath(item, e.path);
        if (!e.directory) {
            item["size"] = e.size;
            item["sha256"] = e.sha256;
        }
        entries.push_back(item);
    }
    json document = {{"format", FORMAT}, {"version", VERSION}, {"complete", manifest.complete}, {"entries", entries}};
    PutSide(document, "contacts", manifest.contacts);
    PutSide(document, "messages", manifest.messages);
    return document;
}

}  // namespace

bool PhoneManifest_Exists(const fs::path& folder) {
    std::error_code error;
    return fs::exists(folder / MANIFEST_NAME, error);
}

PhoneManifest PhoneManifest_Load(const fs::path& folder, const std::string& operation) {
    PhoneManifest manifest;
    // The manifest stays default-built (not complete, no sides, no entries) unless the callback is
    // handed a parsed document.
    Local_LoadJson(folder / MANIFEST_NAME, operation, [&](const json& document) { manifest = PhoneManifest_FromJson(document); });
    return manifest;
}

void PhoneManifest_Save(const fs::path& folder, const PhoneManifest& manifest, const std::string& operation) {
    Local_SaveJson(folder / MANIFEST_NAME, ToJson(manifest), operation);
}

std::optional<fs::path> PhoneManifest_LocalPath(const fs::path& folder, const std::string& phonePath) {
    if (phonePath.size() < 2 || phonePath[0] != '/') return std::nullopt;
    fs::path local = folder;
    size_t start = 1;
    // Walks the parts between slashes. For "/a/mobile/x" it takes "a" (start 1, end 2), then
    // "mobile" (3 to 9), then "x" (10 to the size, 11); start 12 ends the loop. A closing slash,
    // as in "/a/", leaves an empty part and is refused, as is "//".
    while (start <= phonePath.size()) {
        const size_t end = std::min(phonePath.find('/', start), phonePath.size());
        const std::string part = phonePath.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
        // Where '\\' and ':' would lead elsewhere (Windows), the local name encodes them.
        local /= LocalName_FromPhone(part);
        start = end + 1;
    }
    return local;
}
