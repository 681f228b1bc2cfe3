#include "backup/local_files.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <ctime>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "exit_status.h"
#include "local_disk.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t LONGEST_LOCAL_NAME = 255;  // bytes of a name, on the usual disks

constexpr const char* PART_SUFFIX = ".corvane-part";
constexpr size_t READ_CHUNK = 16384;

std::tm UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    return utc;
}

std::string Formatted(const char* format) {
    const std::tm utc = UtcNow();
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

}  // namespace

// GCC 12's i686 compiler reports -Wrestrict in the inlined std::string code of
// `"." + std::string(...)`: a false report (GCC bugs 105329 and 105651, an
// overlap at impossible offsets), silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
fs::path Local_PartName(const fs::path& target) {
    const std::string name = target.filename().string();
    const std::string beside = "." + name + PART_SUFFIX;
    // A phone name may be 255 bytes itself: then a shorter name, still one a target.
    if (beside.size() <= LONGEST_LOCAL_NAME) return target.parent_path() / beside;
    return target.parent_path() / fmt::format("{}-{:016x}", PART_SUFFIX, std::hash<std::string>{}(name));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

LocalPartFile::LocalPartFile(const fs::path& target, const std::string& operation)
    : target_(target), part_(Local_PartName(target)), operation_(operation) {
    // Made new: a part file an earlier run left, or a link put in its place,
    // is removed (not followed) first.
    std::error_code ignored;
    fs::remove(part_, ignored);
    file_ = LocalDisk_CreateNew(part_.string());
    if (file_ == nullptr) fail(part_);
}

LocalPartFile::~LocalPartFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_) {
        std::error_code ignored;
        fs::remove(part_, ignored);
    }
}

void LocalPartFile::fail(const fs::path& path) {
    throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: {}: {}", operation_, path.string(), std::strerror(errno)));
}

void LocalPartFile::write(const void* data, size_t size) {
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) fail(part_);
}

void LocalPartFile::commit() {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) fail(part_);
    std::error_code error;
    fs::rename(part_, target_, error);
    if (error)
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: {}: {}", operation_, target_.string(), error.message()));
    committed_ = true;
}

void Local_WriteWhole(const fs::path& target, const void* data, size_t size, const std::string& operation) {
    LocalPartFile file(target, operation);
    file.write(data, size);
    file.commit();
}

std::optional<std::string> Local_LinkOnTheWay(const fs::path& folder, const fs::path& path) {
    return LocalDisk_LinkOnTheWay(folder, path, "backup folder");
}

std::optional<std::vector<uint8_t>> Local_ReadWhole(const fs::path& folder, const fs::path& path, size_t limit,
                                                    std::string& why) {
    if (auto link = Local_LinkOnTheWay(folder, path)) {
        why = *link;
        return std::nullopt;
    }
    std::FILE* file = LocalDisk_OpenRegular(path.string(), false);
    if (file == nullptr) {
        why = errno == EINVAL ? fmt::format("{} is not a regular file", path.string())
                              : fmt::format("{}: {}", path.string(), std::strerror(errno));
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[READ_CHUNK];
    size_t got = 0;
    // One byte more than the limit tells a file that is longer.
    while (bytes.size() <= limit &&
           (got = std::fread(buffer, 1, std::min(sizeof buffer, limit + 1 - bytes.size()), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) why = fmt::format("{}: cannot be read", path.string());
    if (bytes.size() > limit) why = fmt::format("{} is longer than {} bytes; not read further", path.string(), limit);
    if (failed || bytes.size() > limit) return std::nullopt;
    return bytes;
}

void Local_PrepareFolder(const fs::path& folder, const std::string& operation) {
    std::error_code error;
    const auto status = fs::status(folder, error);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) throw InputError(fmt::format("{}: {} is not a folder", operation, folder.string()));
        return;
    }
    fs::create_directories(folder, error);
    if (error)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: cannot make {}: {}", operation, folder.string(),
                                                             error.message()));
}

void Local_RequireFolder(const fs::path& folder, const std::string& operation) {
    std::error_code error;
    if (!fs::is_directory(folder, error))
        throw InputError(fmt::format("{}: {} is not a backup folder", operation, folder.string()));
}

std::string Local_UtcNow() {
    // A backup asks for every record: the text is made once a second.
    thread_local std::time_t last = -1;
    thread_local std::string text;
    const std::time_t now = std::time(nullptr);
    if (now != last) {
        last = now;
        text = Formatted("%Y-%m-%dT%H:%M:%SZ");
    }
    return text;
}

std::string Local_UtcStamp() { return Formatted("%Y%m%dT%H%M%SZ"); }

bool Local_LoadJson(const fs::path& path, const std::string& operation,
                    const std::function<void(const nlohmann::json&)>& convert) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(path, error))) return false;
    std::string why;
    const auto bytes = Local_ReadWhole(path.parent_path(), path, LOCAL_MANIFEST_MAX_BYTES, why);
    if (!bytes) throw InputError(fmt::format("{}: cannot read the manifest: {}", operation, why));
    try {
        convert(nlohmann::json::parse(bytes->begin(), bytes->end()));
    } catch (const std::exception& failure) {
        throw InputError(fmt::format("{}: {} does not parse: {}", operation, path.string(), Local_Reason(failure)));
    }
    return true;
}

// A manifest names files as saved: they reach the disk before it does, so a
// crash or a power cut never leaves a manifest that vouches for a file whose
// bytes were still in memory, and the manifest is on the disk when the call
// returns (a seem write changes the phone only after its saved bytes are).
void Local_SaveJson(const fs::path& path, const nlohmann::json& document, const std::string& operation) {
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    LocalDisk_FlushFolder(folder.string(), operation);
    const std::string text = document.dump(1) + "\n";
    Local_WriteWhole(path, text.data(), text.size(), operation);
    LocalDisk_FlushFolder(folder.string(), operation);
}

uint64_t Local_JsonNumber(const nlohmann::json& value, uint64_t max, const char* what) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > max)
        throw std::invalid_argument(fmt::format("{} out of range (0 to {}): {}", what, max, value.dump()));
    return value.get<uint64_t>();
}

std::string Local_Reason(const std::exception& failure) {
    std::string reason = failure.what();
    const auto bracket = reason.find("] ");
    if (reason.rfind("[json", 0) == 0 && bracket != std::string::npos) reason = reason.substr(bracket + 2);
    return reason;
}
