/*
 * Removes and moves whole trees on the phone, one entry at a time. Both verbs start from Existing,
 * which finds the named entry and strips its closing slash, and from TreeDeepestFirst, which lists
 * the entry with everything below it so that contents come before their folder. Removal walks that
 * list with RemoveOne. A move walks it reversed: it makes each folder at its new place and moves
 * each file through MoveFile, which fetches the file into a local FetchedFile, writes it under the
 * new name with verification and only then deletes the old name. Last, it removes the emptied old
 * folders.
 */
#include "transfers/phone_tree.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "backup/phone_files.h"
#include "exit_status.h"
#include "local_disk.h"
#include "remote_files.h"
#include "session/phone_paths.h"
#include "transfers/pending_repairs.h"
#include "transfers/phone_write.h"

namespace fs = std::filesystem;

namespace {

// Passed as File_CreateDir's second argument for each folder a move makes.
constexpr uint32_t NEW_FOLDER_PARAMETER = 0;
// The operation name a move gives to every call and message, since PhoneTree_Move takes no
// operation of its own.
constexpr const char* MOVE = "mv";

// Phone-side failures here are ToolErrors with PhoneFailed status, unlike the InputError thrown
// for requests that can never succeed.
[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

// The entry at `path` and everything below it, deepest first.
std::vector<RemoteEntry> TreeDeepestFirst(const CorvaneLibrary& library, const RemoteEntry& top,
                                          const std::string& operation) {
    // The top entry is always in the list, so a plain file yields a list of one.
    std::vector<RemoteEntry> tree{top};
    if (top.isDirectory()) {
        const std::string below = PhonePath_WithoutClosingSlash(top.name) + "/*";
        for (auto& entry : Remote_Search(library, &below, operation)) {
            // Stripped like the top's name, so a folder's name is a plain prefix of its contents'
            // names and the descending sort puts contents first.
            entry.name = PhonePath_WithoutClosingSlash(entry.name);
            tree.push_back(entry);
        }
    }
    // Sorted by path, a folder comes before what it holds: the reverse order
    // empties each folder before its turn.
    std::sort(tree.begin(), tree.end(), [](const RemoteEntry& a, const RemoteEntry& b) { return a.name > b.name; });
    return tree;
}

RemoteEntry Existing(const CorvaneLibrary& library, const std::string& path, const std::string& operation) {
    // Volumes are refused as bad input before any listing, since no removal or move of one can
    // work.
    if (PhonePath_IsVolume(path))
        throw InputError(fmt::format("{}: {}: a volume, which cannot be removed or moved", operation, path));
    auto entry = Remote_Find(library, path, operation);
    if (!entry) Fail(fmt::format("{}: {}: no such file on the phone", operation, path));
    // Stripped so the into-itself check and the target paths in PhoneTree_Move compare plain
    // names.
    entry->name = PhonePath_WithoutClosingSlash(entry->name);
    return *entry;
}

void RemoveOne(const CorvaneLibrary& library, const RemoteEntry& entry, const std::string& operation) {
    // Folders take File_DeleteDir; the deepest-first order leaves each folder empty by its turn.
    const int32_t result =
        entry.isDirectory() ? library.File_DeleteDir(entry.name.c_str()) : library.File_Delete(entry.name.c_str());
    // With 0 bytes needed, the cause can only be the phone gone or a refusal, never phone full.
    if (result != 0)
        Fail(fmt::format("{}: {}: deleting it failed ({})", operation, entry.name, PhoneWrite_Cause(library, entry.name, 0)));
}

// The file's bytes, fetched to a local file beside the repair notes and
// removed on every way out.
class FetchedFile {
public:
    // Makes an empty local file in the repair folder, closes it, then fetches the phone file's
    // bytes into it and keeps the SHA-256 of what was fetched.
    FetchedFile(const CorvaneLibrary& library, const RemoteEntry& entry) {
        std::error_code error;
        fs::create_directories(Repair_Folder(), error);
        std::string pattern = (Repair_Folder() / "move-XXXXXX").string();
        std::FILE* made = LocalDisk_CreateTemporary(pattern);
        if (made == nullptr) Fail(fmt::format("mv: cannot make a file in {}", Repair_Folder().string()));
        std::fclose(made);
        // The path is taken from the pattern only after the temporary-file call has used it.
        path_ = pattern;
        sha256_ = PhoneFile_Fetch(library, entry.name, entry.size, entry.attributes, path_, MOVE, [](uint64_t) {});
    }
    // Removes the local copy and ignores any error, so unwinding from a failed move does not throw
    // again.
    ~FetchedFile() {
        std::error_code error;
        fs::remove(path_, error);
    }
    const fs::path& path() const { return path_; }
    const std::string& sha256() const { return sha256_; }

private:
    fs::path path_;
    std::string sha256_;
};

void MoveFile(const CorvaneLibrary& library, const RemoteEntry& from, const std::string& to) {
    // The local copy lives until this function returns or throws.
    const FetchedFile fetched(library, from);
    // Declared after fetched, so this stream is closed before the local file it reads is removed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(LocalDisk_OpenRegular(fetched.path().string(), false),
                                                            std::fclose);
    if (!source) Fail(fmt::format("mv: cannot read {}", fetched.path().string()));
    // Writes under the new name with the old file's attributes and size, with verify on: the copy
    // is read back and compared with the bytes sent.
    const std::string written = PhoneWrite_Whole(
        library, to, from.attributes, from.size,
        [&](uint8_t* data, uint32_t count) {
            // A short read throws a ToolError, which PhoneWrite_Whole catches to undo its partial
            // write.
            if (std::fread(data, 1, count, source.get()) != count) Fail(fmt::format("mv: cannot read {}", fetched.path().string()));
        },
        [](uint32_t) {}, MOVE, true);
    // What was written is what was read, and the copy read back matched it.
    if (written != fetched.sha256()) Fail(fmt::format("mv: {}: the copy differs from {}; {} is kept", to, from.name, from.name));
    // Reached only when the copy matched the fetched bytes; if this delete fails, the file exists
    // under both names and the message says so.
    if (library.File_Delete(from.name.c_str()) != 0)
        Fail(fmt::format("mv: {} is copied to {}, but deleting {} failed ({}); both are there", from.name, to,
                         from.name, PhoneWrite_Cause(library, from.name, 0)));
}

}  // namespace

void PhoneTree_Remove(const CorvaneLibrary& library, const std::string& path, const std::string& operation,
                      const PhoneTreeReport& report) {
    // Existing throws before anything is listed; after that, the first failing delete stops the
    // loop and earlier deletions stand.
    for (const auto& entry : TreeDeepestFirst(library, Existing(library, path, operation), operation)) {
        RemoveOne(library, entry, operation);
        // Each entry is reported right after its own delete, so the reports name exactly what is
        // gone if a later delete throws.
        report(fmt::format("removed {}", entry.name));
    }
}

void PhoneTree_Move(const CorvaneLibrary& library, const std::string& from, const std::string& to,
                    const PhoneTreeReport& report) {
    const RemoteEntry top = Existing(library, from, MOVE);
    // Moving /a/x to /a/x or /a/x/y is refused; /a/xy passes, because the check adds a slash to
    // the prefix.
    if (to == top.name || to.starts_with(top.name + "/"))
        throw InputError(fmt::format("mv: {}: cannot be moved into itself ({})", top.name, to));
    // A plain file needs no folder walk.
    if (!top.isDirectory()) {
        MoveFile(library, top, to);
        report(fmt::format("{} -> {}", top.name, to));
        return;
    }
    auto tree = TreeDeepestFirst(library, top, MOVE);
    std::reverse(tree.begin(), tree.end());  // folders before what they hold
    for (const auto& entry : tree) {
        // Swaps the top's prefix for `to`: moving /a/d to /b/e turns /a/d/s/f into /b/e/s/f, and
        // the top itself into /b/e.
        const std::string target = to + entry.name.substr(top.name.size());
        if (!entry.isDirectory()) {
            MoveFile(library, entry, target);
            report(fmt::format("{} -> {}", entry.name, target));
        } else if (!Remote_Find(library, target, MOVE) &&
                   library.File_CreateDir(target.c_str(), NEW_FOLDER_PARAMETER) != 0) {
            // A folder already at the target is reused; only a missing one is made, and failing to
            // make it stops the move with what was moved so far left in place.
            Fail(fmt::format("mv: File_CreateDir failed on {} ({})", target, PhoneWrite_Cause(library, target, 0)));
        }
    }
    // Every file is at its new place: the old folders go, deepest first.
    std::reverse(tree.begin(), tree.end());
    // Reached only after every file was moved; in deepest-first order each old folder is empty
    // when it is deleted.
    for (const auto& entry : tree)
        if (entry.isDirectory()) RemoveOne(library, entry, MOVE);
}
