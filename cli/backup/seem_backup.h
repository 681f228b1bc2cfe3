// seem backup and seem restore: whole records between the phone and a backup
// folder (see seem_manifest.h for its layout).
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "backup/seem_ranges.h"
#include "corvane_library.h"

// Saves every record of `ranges` (none: every seem) into `folder`, skipping
// records saved and verified by an earlier run. The phone going away or
// Ctrl-C ends it with ToolError after the manifest has been saved, so that
// the same command goes on where it stopped.
// The folder and its manifest are checked before `connect` is called.
using ConnectPhoneFunction = std::function<const CorvaneLibrary&()>;
void SeemBackup_Run(const ConnectPhoneFunction& connect, const std::vector<SeemRange>& ranges,
                    const std::filesystem::path& folder);

// What a restore did; failed > 0 makes the tool exit 1.
struct SeemRestoreSummary {
    unsigned written = 0, unchanged = 0, failed = 0;
};
// Writes back the saved records of `ranges` (none: all) that differ on the
// phone, each verified by reading it back; with dryRun only tells which.
SeemRestoreSummary SeemRestore_Run(const ConnectPhoneFunction& connect, const std::filesystem::path& folder,
                                   const std::vector<SeemRange>& ranges, bool dryRun);
