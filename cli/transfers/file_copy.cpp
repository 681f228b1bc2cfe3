#include "transfers/file_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "exit_status.h"
#include "interrupt.h"
#include "local_disk.h"
#include "open_phone_file.h"
#include "backup/sha256.h"
#include "transfers/partial_copy.h"
#include "transfers/phone_write.h"

namespace {

constexpr uint32_t CHUNK = 1024;           // the library's transfer chunk
constexpr uint32_t NEW_FILE_ATTRIBUTES = 0;  // a plain file
constexpr size_t LONGEST_LOCAL_NAME = 255;
constexpr const char* TEMPORARY_SUFFIX = ".corvane-XXXXXX";
constexpr uint32_t FROM_START = 0;  // File_SetPointer's mode
constexpr size_t READ_BACK_BLOCK = 64 * 1024;

[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

std::string LocalError(const std::string& operation, const std::string& path) {
    return fmt::format("{}: {}: {}", operation, path, std::strerror(errno));
}

// The phone's file opened for a copy; a refusal ends the copy.
void RequireOpen(const OpenPhoneFile& file, const std::string& operation, const std::string& path) {
    if (!file.isOpen()) Fail(fmt::format("{}: File_Create failed on {}", operation, path));
}

// ".NAME.corvane-XXXXXX", or ".corvane-XXXXXX" when that would be longer
// than a local disk's longest name (a phone name may be 255 bytes itself).
std::string TemporaryName(const std::string& name) {
    const std::string beside = "." + name + TEMPORARY_SUFFIX;
    return beside.size() <= LONGEST_LOCAL_NAME ? beside : TEMPORARY_SUFFIX;
}

// A temporary file beside the target, renamed onto it by commit(); removed
// on every other way out.
class TemporaryFile {
public:
    // GCC 12's i686 compiler reports -Wrestrict in the inlined std::string code
    // of `"." + std::string(...)`: a false report (GCC bugs 105329 and 105651,
    // an overlap at impossible offsets), silenced for this constructor only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    explicit TemporaryFile(const std::filesystem::path& target) {
        pattern_ = (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
                   TemporaryName(target.filename().string());
        path_ = pattern_.string();
        file_ = LocalDisk_CreateTemporary(path_);
        // Told by the file the user asked for; the temporary name means nothing to them.
        if (file_ == nullptr) Fail(LocalError("get", target.string()));
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ~TemporaryFile() {
        if (file_) std::fclose(file_);
        if (!committed_) std::remove(path_.c_str());
    }
    std::FILE* stream() { return file_; }
    const std::string& path() const { return path_; }
    // Written out of the stream's buffer, so that it can be read back.
    void flush() {
        if (std::fflush(file_) != 0) Fail(LocalError("get", path_));
    }
    void commit(const std::string& target) { renameTo(target); }
    // Renamed to `kept` instead: a partial copy to continue.
    void keep(const std::string& kept) { renameTo(kept); }

private:
    void renameTo(const std::string& name) {
        // Flushed to the disk once the whole transfer is done (local_disk.h).
        const bool flushed = std::fflush(file_) == 0;
        const bool written = std::fclose(file_) == 0 && flushed;
        file_ = nullptr;
        if (!written || !LocalDisk_Replace(path_, name)) Fail(LocalError("get", name));
        committed_ = true;
    }

    std::filesystem::path pattern_;
    std::string path_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

void StopIfInterrupted(const std::string& message) {
    if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, message);
}

// The bytes of the local file `path` read back: do they hash to `expected`?
bool LocalBytesMatch(const std::string& path, const std::string& expected) { return Copy_HashLocal(path) == expected; }

// With `resume`: the bytes a partial copy kept for `remote` (open on the phone)
// copied into the new copy's file, fed to `hash`; their count (0: starting
// over). The phone's file is left where the kept bytes end.
uint32_t TakeKeptBytes(const CorvaneLibrary& library, const PartialCopy& partial, const std::string& remote,
                       uint32_t size, std::FILE* out, Sha256& hash) {
    const auto stillThere = [&](uint32_t offset, const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> there(tail.size());
        return library.File_SetPointer(offset, FROM_START) == 0 &&
               library.File_Read(there.data(), static_cast<uint32_t>(there.size())) == 0 && there == tail;
    };
    const uint32_t kept = Partial_Take(partial, remote, size, stillThere, [&](const uint8_t* data, size_t count) {
        hash.add(data, count);
        if (std::fwrite(data, 1, count, out) != count) Fail(LocalError("get", partial.bytes.string()));
    });
    if (library.File_SetPointer(kept, FROM_START) != 0)
        Fail(fmt::format("get: File_SetPointer failed on {} at byte {}", remote, kept));
    return kept;
}

}  // namespace

CopyResult Copy_FromPhone(const CorvaneLibrary& library, const std::string& remote, uint32_t size,
                          const std::string& local, TransferProgress& progress, const CopyChecks& checks) {
    TemporaryFile temporary{std::filesystem::path(local)};
    const PartialCopy partial = Partial_For(local);
    Sha256 hash;
    CopyResult result;
    result.bytes = size;
    OpenPhoneFile phoneFile(library, remote, NEW_FILE_ATTRIBUTES);
    RequireOpen(phoneFile, "get", remote);
    if (checks.resume) result.resumedFrom = TakeKeptBytes(library, partial, remote, size, temporary.stream(), hash);
    progress.add(result.resumedFrom);
    std::vector<uint8_t> chunk(CHUNK);
    uint32_t done = result.resumedFrom;
    try {
        while (done < size) {
            StopIfInterrupted(fmt::format("get: interrupted; {} closed on the phone, nothing written to {}", remote, local));
            const uint32_t length = std::min(CHUNK, size - done);
            if (library.File_Read(chunk.data(), length) != 0)
                Fail(fmt::format("get: File_Read failed on {} at byte {}", remote, done));
            if (std::fwrite(chunk.data(), 1, length, temporary.stream()) != length)
                Fail(LocalError("get", temporary.path()));
            hash.add(chunk.data(), length);
            done += length;
            progress.add(length);
        }
    } catch (const ToolError& error) {
        if (!checks.resume || done == 0) throw;
        phoneFile.close();
        temporary.keep(partial.bytes.string());
        Partial_Note(partial, remote, size, done, hash.hex());
        throw ToolError(error.status, fmt::format("{}; {} bytes kept: the same get with --resume goes on from there",
                                                  error.what(), done));
    }
    if (!phoneFile.close()) Fail(fmt::format("get: File_Close failed on {}", remote));
    result.sha256 = hash.hex();
    temporary.flush();
    if (checks.verify && !LocalBytesMatch(temporary.path(), result.sha256))
        Fail(fmt::format("get: {}: the copy read back from the disk differs from the bytes the phone sent", local));
    temporary.commit(local);
    Partial_Drop(partial);
    return result;
}

CopyResult Copy_ToPhone(const CorvaneLibrary& library, const std::string& local, const std::string& remote,
                        TransferProgress& progress, const CopyChecks& checks) {
    // Only a regular file is read (a FIFO is refused, not waited on); a link
    // the user named is followed, those met in a folder were left out of the plan.
    std::FILE* source = LocalDisk_OpenRegular(local, true);
    if (source == nullptr && errno == EINVAL) Fail(fmt::format("put: {}: not a regular file", local));
    if (source == nullptr) Fail(LocalError("put", local));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(source, std::fclose);
    std::error_code error;
    const uintmax_t length = std::filesystem::file_size(local, error);
    if (error) Fail(LocalError("put", local));
    if (length > UINT32_MAX) Fail(fmt::format("put: {}: too large for the phone", local));
    CopyResult result;
    result.bytes = static_cast<uint32_t>(length);

    uint32_t counted = 0;
    result.sha256 = PhoneWrite_Whole(
        library, remote, NEW_FILE_ATTRIBUTES, result.bytes,
        [&](uint8_t* data, uint32_t count) {
            if (std::fread(data, 1, count, source) != count) Fail(LocalError("put", local));
        },
        [&](uint32_t done) {
            progress.add(done - counted);
            counted = done;
        },
        "put", checks.verify);
    return result;
}

std::optional<std::string> Copy_HashLocal(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(LocalDisk_OpenRegular(path, false), std::fclose);
    if (!file) return std::nullopt;
    Sha256 hash;
    std::vector<uint8_t> block(READ_BACK_BLOCK);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), file.get())) > 0;) {
        hash.add(block.data(), got);
        StopIfInterrupted(fmt::format("{}: interrupted while it was read", path));
    }
    if (std::ferror(file.get())) return std::nullopt;
    return hash.hex();
}

void Copy_PhoneToStream(const CorvaneLibrary& library, const std::string& remote, uint32_t size, std::FILE* out) {
    OpenPhoneFile phoneFile(library, remote, NEW_FILE_ATTRIBUTES);
    RequireOpen(phoneFile, "get", remote);
    std::vector<uint8_t> chunk(CHUNK);
    for (uint32_t done = 0; done < size;) {
        StopIfInterrupted(fmt::format("get: interrupted; {} closed on the phone", remote));
        const uint32_t length = std::min(CHUNK, size - done);
        if (library.File_Read(chunk.data(), length) != 0)
            Fail(fmt::format("get: File_Read failed on {} at byte {}", remote, done));
        if (std::fwrite(chunk.data(), 1, length, out) != length) Fail(LocalError("get", "standard output"));
        done += length;
    }
    if (!phoneFile.close()) Fail(fmt::format("get: File_Close failed on {}", remote));
    if (std::fflush(out) != 0) Fail(LocalError("get", "standard output"));
}

CopyResult Copy_StreamToPhone(const CorvaneLibrary& library, std::FILE* in, const std::string& remote,
                              const CopyChecks& checks) {
    // The phone is told nothing until the whole input is in: a write needs the
    // length first, and an input that fails must not cost the file it replaces.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> block(READ_BACK_BLOCK);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) {
        if (bytes.size() + got > UINT32_MAX) Fail("put: standard input: too large for the phone");
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (std::ferror(in)) Fail(LocalError("put", "standard input"));
    CopyResult result;
    result.bytes = static_cast<uint32_t>(bytes.size());
    size_t taken = 0;
    result.sha256 = PhoneWrite_Whole(
        library, remote, NEW_FILE_ATTRIBUTES, result.bytes,
        [&](uint8_t* data, uint32_t count) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(taken), count, data);
            taken += count;
        },
        [](uint32_t) {}, "put", checks.verify);
    return result;
}
