// backup and restore: the phone's files and folders mirrored into a local
// folder with a manifest (see phone_manifest.h), and put back from it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "corvane_library.h"

struct PhoneBackupOptions {
    std::filesystem::path folder;
    std::vector<std::string> volumes;  // "/a/", "/c/"; empty: every volume
    bool verify = false;               // fetch every file, not only those whose size or attributes changed
    bool quiet = false;                // no progress bar and no summary line (--json says it instead)
};

struct PhoneBackupFile {
    std::string path;
    uint64_t bytes = 0;
};

struct PhoneBackupSummary {
    std::vector<PhoneBackupFile> fetched;
    unsigned unchanged = 0;
    uint64_t bytes = 0;                 // fetched
    std::vector<std::string> skipped;   // phone paths that cannot be saved under the folder
};

// Copies what changed since the last run (or everything). The phone going
// away or Ctrl-C ends it with ToolError after the manifest has been saved, so
// that the same command goes on where it stopped. Paths that could not be
// saved are in the summary (the manifest says the backup is not complete):
// PhoneBackup_RequireComplete turns them into the run's error.
// The folder and its manifest are checked before `connect` is called.
PhoneBackupSummary PhoneBackup_Run(const std::function<const CorvaneLibrary&()>& connect,
                                   const PhoneBackupOptions& options);
// Throws ToolError (PhoneFailed) naming the first path skipped, if any.
void PhoneBackup_RequireComplete(const PhoneBackupSummary& summary);

// A path put back (`detail`: "missing" or "differs"), or one that failed (`detail`: why).
struct PhoneRestoreItem {
    std::string path, detail;
};
struct PhoneRestoreSummary {
    unsigned written = 0, unchanged = 0, failed = 0;
    std::vector<PhoneRestoreItem> writtenItems, failedItems;
};
// Puts back the files (and folders) that are missing on the phone or differ,
// each file verified by reading it back; with dryRun only tells which. With
// `quiet` nothing is printed (the summary tells it all).
PhoneRestoreSummary PhoneRestore_Run(const std::function<const CorvaneLibrary&()>& connect,
                                     const std::filesystem::path& folder, bool dryRun, bool quiet = false);
