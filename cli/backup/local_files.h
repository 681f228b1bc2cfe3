// Local files of backups: every file is written under a temporary name beside
// its final one and renamed when complete, so that an interrupted run never
// leaves a half-written file under a final name. Portable (std::filesystem
// and stdio only): the tool is also built for Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// The temporary name a file is written under: ".NAME.corvane-part" beside it
// (".corvane-part-HASH" when that would be too long a name).
std::filesystem::path Local_PartName(const std::filesystem::path& target);

// A file being written under its temporary name; commit() renames it onto the
// target. Dropped without commit(), the temporary file is removed.
class LocalPartFile {
public:
    // Throws ToolError (PhoneFailed) naming `operation` when it cannot be made.
    LocalPartFile(const std::filesystem::path& target, const std::string& operation);
    ~LocalPartFile();
    LocalPartFile(const LocalPartFile&) = delete;
    LocalPartFile& operator=(const LocalPartFile&) = delete;

    void write(const void* data, size_t size);
    void commit();

private:
    [[noreturn]] void fail(const std::filesystem::path& path);

    std::filesystem::path target_;
    std::filesystem::path part_;
    std::string operation_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// The longest manifest a folder may hold (one of a phone full of files is a
// few MiB).
constexpr size_t LOCAL_MANIFEST_MAX_BYTES = size_t{64} << 20;

// The whole file written at once, the same way.
void Local_WriteWhole(const std::filesystem::path& target, const void* data, size_t size, const std::string& operation);
// Why `path`, in `folder` or below it, may not be used: a part of it from the
// folder down that is a link (links in a backup folder are never followed: a
// link to /dev/zero, to a FIFO or to a folder elsewhere would make a run read
// for ever, wait for ever or write outside the folder), or a part on its way
// that is there but no folder. None when it may.
std::optional<std::string> Local_LinkOnTheWay(const std::filesystem::path& folder, const std::filesystem::path& path);
// The bytes of the regular file `path` (in `folder` or below it), when there
// is no link on its way (Local_LinkOnTheWay) and it holds at most `limit`
// bytes; none otherwise, with `why` naming the file and the reason. A FIFO or
// a device is refused without waiting on it; no more than `limit` + 1 bytes
// are ever read.
std::optional<std::vector<uint8_t>> Local_ReadWhole(const std::filesystem::path& folder,
                                                    const std::filesystem::path& path, size_t limit, std::string& why);

// A manifest: read and parsed, then handed to `convert`; false when there is
// none. One that cannot be read, does not parse or that `convert` refuses (by
// throwing) is an InputError naming `operation` and the file.
bool Local_LoadJson(const std::filesystem::path& path, const std::string& operation,
                    const std::function<void(const nlohmann::json&)>& convert);
// Written whole as indented JSON, the same way as Local_WriteWhole, with what
// the folder holds flushed to the disk before and after.
void Local_SaveJson(const std::filesystem::path& path, const nlohmann::json& document, const std::string& operation);

// A backup folder that may be made: throws InputError when `folder` is a file
// (or anything but a folder), ToolError (PhoneFailed) when it cannot be made.
void Local_PrepareFolder(const std::filesystem::path& folder, const std::string& operation);
// A backup folder that must be there already: InputError otherwise.
void Local_RequireFolder(const std::filesystem::path& folder, const std::string& operation);

// A whole number of a manifest from 0 to `max`; anything else (a fraction,
// a negative number, 1e300, a string) throws std::invalid_argument naming
// `what`, so that no number is ever taken after a silent conversion.
uint64_t Local_JsonNumber(const nlohmann::json& value, uint64_t max, const char* what);

// The largest version a manifest may state: a version is checked as a number in
// range first (a huge or fractional one is refused as such, never converted),
// then against the versions the tool knows.
constexpr uint64_t MANIFEST_VERSION_MAX = 0xFFFFFFFF;

// An exception's message for a one-line error, without nlohmann's
// "[json.exception.parse_error.101] " head.
std::string Local_Reason(const std::exception& failure);

// The current time in UTC, "2026-12-13T06:20:11Z".
std::string Local_UtcNow();
// The same, usable in a file name: "20261213T062011Z".
std::string Local_UtcStamp();
