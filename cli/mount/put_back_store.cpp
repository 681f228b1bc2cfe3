/*
 * Keeps each file to put back as one local file: save writes it whole through a temporary name,
 * remove deletes it, and load reads every file back, checking its form through ReadKept. fileFor
 * ties a phone path to its local name through NameFor, so save and remove of the same path touch
 * the same file, and a later save of a path replaces the earlier one.
 */
#include "mount/put_back_store.h"

#include "local_disk.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

constexpr const char* HEADER = "corvane-put-back 1";
constexpr const char* SUFFIX = ".kept";
constexpr uintmax_t LARGEST_KEPT = UINT32_MAX;  // the phone's files are no larger

// When the user folder lookup gives an empty path, /tmp/.local/state/corvane is used instead; the
// files always go in its put-back subfolder.
std::string DefaultFolder() {
    const std::filesystem::path base = LocalDisk_UserFolder(UserFolderKind::State);
    return ((base.empty() ? std::filesystem::path("/tmp/.local/state/corvane") : base) / "put-back").string();
}

// FNV-1a of the path, as 16 hex digits: a file name for any phone path.
std::string NameFor(const std::string& path) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : path) hash = (hash ^ c) * 0x100000001b3ull;
    char name[17];
    // Sixteen hex digits and the terminating NUL fill the 17-byte buffer exactly, and equal paths
    // always give equal names.
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

bool ReadKept(const std::filesystem::path& file, size_t longestPath, StoredFile* out) {
    std::error_code error;
    // On a failed check, is_regular_file gives false and file_size gives the largest uintmax_t,
    // which is above the limit, so the file is skipped either way.
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > LARGEST_KEPT + 4096)
        return false;
    std::ifstream in(file, std::ios::binary);
    std::string header, path, attributes;
    if (!std::getline(in, header) || header != HEADER || !std::getline(in, path) || !std::getline(in, attributes))
        return false;
    if (path.empty() || path[0] != '/' || path.size() > longestPath) return false;
    char* end = nullptr;
    const unsigned long word = std::strtoul(attributes.c_str(), &end, 10);
    // strtoul must use up the whole line: "16x" stops at 'x' and is refused, and "-1" wraps to the
    // largest unsigned long and fails the UINT16_MAX check.
    if (attributes.empty() || *end != '\0' || word > UINT16_MAX) return false;
    out->path = path;
    out->attributes = static_cast<uint16_t>(word);
    // Everything after the third newline is the file's bytes, so the bytes may hold newlines of
    // their own.
    out->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

PutBackStore::PutBackStore(std::string folder) : folder_(folder.empty() ? DefaultFolder() : std::move(folder)) {}

std::string PutBackStore::fileFor(const std::string& path) const { return folder_ + "/" + NameFor(path) + SUFFIX; }

// Written to a temporary name and renamed, so that a crash leaves either the
// whole file or none.
bool PutBackStore::save(const StoredFile& file) const {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    const std::string target = fileFor(file.path);
    // The temporary's extension is ".new", not ".kept", so one left behind by a crash is never
    // loaded.
    const std::string temporary = target + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << HEADER << '\n' << file.path << '\n' << file.attributes << '\n';
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, error);
    return !error;
}

void PutBackStore::remove(const std::string& path) const {
    std::error_code error;
    std::filesystem::remove(fileFor(path), error);
}

std::vector<StoredFile> PutBackStore::load(size_t longestPath) const {
    std::vector<StoredFile> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().extension() != SUFFIX) continue;
        StoredFile file;
        if (ReadKept(entry.path(), longestPath, &file)) files.push_back(std::move(file));
    }
    return files;
}
