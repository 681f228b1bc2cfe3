// seem write, made safe: the record's current bytes are read (and saved in a
// folder of their own under the user's data folder, as a seem backup that
// `seem restore` takes), the new bytes written, and the record read back and
// compared. When the phone does not hold what was written, the previous bytes
// are written back and verified, and the tool exits 1 saying what happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "corvane_library.h"
#include "seem_address.h"

struct SeemSafeWrite {
    SeemAddress address;
    uint32_t offset = 0;
    std::vector<uint8_t> data;
    bool saveBackup = true;  // --no-backup: keep the previous bytes in memory only
    bool dryRun = false;     // show the bytes that would change; write nothing
};

// Where the write sessions' folders go: $XDG_DATA_HOME/corvane/seem-backups
// (~/.local/share/... when unset; %LOCALAPPDATA%\corvane\seem-backups on Windows).
std::filesystem::path SeemSafeWrite_BackupRoot();

// Throws ToolError (PhoneFailed) for every write that did not end verified.
// Returns the folder the previous bytes were saved in (a seem backup that
// SeemRestore_Run puts back); empty when none was made (--no-backup, dry run).
std::filesystem::path SeemSafeWrite_Run(const CorvaneLibrary& library, const SeemSafeWrite& request);
