// Repairs owed to the phone. Before a write changes a phone file, what would
// put the file back is written down on the local disk: the file's old bytes
// (when it is replaced) or the mere fact that it did not exist. A write that
// fails puts the file back at once; when it cannot (the phone went away, the
// tool was killed), the note stays, and the next command that finds the phone
// carries it out before anything else. So a replaced file's old bytes stay
// recoverable until the new copy is whole, and no partial file stays under
// a final name once the phone is back.
//
// The notes live in $XDG_DATA_HOME/corvane/pending-repairs (Windows:
// %LOCALAPPDATA%\corvane\pending-repairs), one pair of files a write:
// N.repair (the phone path, then whether old bytes are kept and their
// attributes) and N.old (the old bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "corvane_library.h"

struct PendingRepair {
    std::filesystem::path note;   // N.repair
    std::string remote;           // the phone file
    bool hadOldFile = false;      // else it did not exist: a partial copy is deleted
    uint16_t attributes = 0;      // the old file's
    std::filesystem::path oldBytes;  // N.old, when hadOldFile
};

// Writes the note for a write to `remote`, fetching the old file's bytes
// (`oldSize` bytes, when `oldSize` is given) from the phone first. Throws
// ToolError naming `operation` when the old bytes cannot be kept: nothing on
// the phone has changed then.
PendingRepair Repair_Prepare(const CorvaneLibrary& library, const std::string& remote,
                             std::optional<uint32_t> oldSize, uint16_t attributes, const std::string& operation);
// The write is whole: the note goes.
void Repair_Drop(const PendingRepair& repair);
// Puts the phone file back as the note says (the partial copy deleted, the
// old bytes written and their length checked); true, and the note gone, when
// done. The phone's open file must be closed.
bool Repair_Carry(const CorvaneLibrary& library, const PendingRepair& repair);
// Carries out every note left by an earlier run, saying each on stderr; those
// that fail stay for the next time.
void Repair_CarryPending(const CorvaneLibrary& library);
// Where the notes are.
std::filesystem::path Repair_Folder();
