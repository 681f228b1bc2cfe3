#include "transfers/pending_repairs.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/phone_files.h"
#include "exit_status.h"
#include "local_disk.h"
#include "open_phone_file.h"
#include "remote_files.h"
#include "transfers/phone_write.h"

namespace fs = std::filesystem;

namespace {

// A note: its head, a path of at most a few hundred bytes, two numbers.
constexpr size_t REPAIR_NOTE_MAX_BYTES = 4096;

constexpr const char* NOTE_HEAD = "corvane-pending-repair 1";
constexpr int NOTE_NAME_TRIES = 1000;

[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

// The note's text: its head, the phone path's length and bytes (any byte may
// be in a name), whether old bytes are kept, their attributes.
std::string NoteText(const PendingRepair& repair) {
    return fmt::format("{}\n{}\n{}\n{} {}\n", NOTE_HEAD, repair.remote.size(), repair.remote,
                       repair.hadOldFile ? 1 : 0, repair.attributes);
}

std::optional<PendingRepair> ReadNote(const fs::path& note) {
    std::string why;  // a note that cannot be read is no repair
    const auto bytes = Local_ReadWhole(note.parent_path(), note, REPAIR_NOTE_MAX_BYTES, why);
    if (!bytes) return std::nullopt;
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    std::string head;
    size_t length = 0;
    if (!std::getline(in, head) || head != NOTE_HEAD || !(in >> length) || in.get() != '\n') return std::nullopt;
    PendingRepair repair;
    repair.note = note;
    repair.remote.resize(length);
    int hadOld = 0;
    if (!in.read(repair.remote.data(), static_cast<std::streamsize>(length)) || !(in >> hadOld >> repair.attributes))
        return std::nullopt;
    repair.hadOldFile = hadOld == 1;
    repair.oldBytes = fs::path(note).replace_extension(".old");
    return repair;
}

// A note name no other write uses.
fs::path NewNote(const std::string& operation) {
    const fs::path folder = Repair_Folder();
    std::error_code error;
    fs::create_directories(folder, error);
    for (int i = 0; i < NOTE_NAME_TRIES; ++i) {
        const fs::path note = folder / fmt::format("{}-{}.repair", Local_UtcStamp(), i);
        if (!fs::exists(note, error)) return note;
    }
    Fail(fmt::format("{}: no free name for a repair note in {}", operation, folder.string()));
}

bool WriteBack(const CorvaneLibrary& library, const PendingRepair& repair) {
    // A phone file's length fits 32 bits (one less, so that the limit + 1
    // the read looks for does not wrap where size_t is 32 bits).
    std::string why;
    const auto bytes = Local_ReadWhole(repair.oldBytes.parent_path(), repair.oldBytes, UINT32_MAX - 1, why);
    if (!bytes) return false;
    OpenPhoneFile file(library, repair.remote, repair.attributes);
    if (!file.isOpen()) return false;
    if (!bytes->empty() && library.File_Write(bytes->data(), static_cast<uint32_t>(bytes->size())) != 0) return false;
    if (!file.close()) return false;
    const auto entry = Remote_Find(library, repair.remote, "repair");
    return entry && entry->size == bytes->size();
}

}  // namespace

fs::path Repair_Folder() {
    const fs::path base = LocalDisk_UserFolder(UserFolderKind::Data);
    return (base.empty() ? fs::temp_directory_path() / "corvane" : base) / "pending-repairs";
}

PendingRepair Repair_Prepare(const CorvaneLibrary& library, const std::string& remote,
                             std::optional<uint32_t> oldSize, uint16_t attributes, const std::string& operation) {
    PendingRepair repair;
    repair.note = NewNote(operation);
    repair.remote = remote;
    repair.hadOldFile = oldSize.has_value();
    repair.attributes = attributes;
    repair.oldBytes = fs::path(repair.note).replace_extension(".old");
    if (oldSize) {
        try {
            PhoneFile_Fetch(library, remote, *oldSize, attributes, repair.oldBytes, operation, [](uint64_t) {});
        } catch (const ToolError& error) {
            throw ToolError(error.status, fmt::format("{}; the file it would replace could not be kept, so it was left "
                                                      "as it was",
                                                      error.what()));
        }
    }
    const std::string text = NoteText(repair);
    Local_WriteWhole(repair.note, text.data(), text.size(), operation);
    return repair;
}

void Repair_Drop(const PendingRepair& repair) {
    std::error_code error;
    fs::remove(repair.note, error);
    fs::remove(repair.oldBytes, error);
}

bool Repair_Carry(const CorvaneLibrary& library, const PendingRepair& repair) {
    // With the phone gone nothing can be undone, and a search that fails looks
    // like one that finds nothing.
    if (PhoneWrite_PhoneGone(library)) return false;
    try {
        // The partial copy goes; a file that is not there is no failure.
        if (library.File_Delete(repair.remote.c_str()) != 0 && Remote_Find(library, repair.remote, "repair"))
            return false;
        if (repair.hadOldFile && !WriteBack(library, repair)) return false;
    } catch (const ToolError&) {
        return false;  // a listing failed: the phone is gone again
    }
    Repair_Drop(repair);
    return true;
}

void Repair_CarryPending(const CorvaneLibrary& library) {
    std::error_code error;
    std::vector<fs::path> notes;
    for (const auto& entry : fs::directory_iterator(Repair_Folder(), error))
        if (entry.path().extension() == ".repair") notes.push_back(entry.path());
    std::sort(notes.begin(), notes.end());
    for (const auto& note : notes) {
        const auto repair = ReadNote(note);
        if (!repair) continue;
        if (!Repair_Carry(library, *repair))
            fmt::print(stderr, "corvane: {}: an unfinished write could not be undone yet; tried again next time ({})\n",
                       repair->remote, note.string());
        else if (repair->hadOldFile)
            fmt::print(stderr, "corvane: {}: put back as it was before an unfinished write\n", repair->remote);
        else
            fmt::print(stderr, "corvane: {}: removed the partial copy an unfinished write left\n", repair->remote);
    }
}
