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
};

// Copies what changed since the last run (or everything). The phone going
// away or Ctrl-C ends it with ToolError after the manifest has been saved, so
// that the same command goes on where it stopped.
// The folder and its manifest are checked before `connect` is called.
void PhoneBackup_Run(const std::function<const CorvaneLibrary&()>& connect, const PhoneBackupOptions& options);

struct PhoneRestoreSummary {
    unsigned written = 0, unchanged = 0, failed = 0;
};
// Puts back the files (and folders) that are missing on the phone or differ,
// each file verified by reading it back; with dryRun only tells which.
PhoneRestoreSummary PhoneRestore_Run(const std::function<const CorvaneLibrary&()>& connect,
                                     const std::filesystem::path& folder, bool dryRun);
