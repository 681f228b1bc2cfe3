// What a sync does with one path, from what each side holds there: the rules
// on their own, with no phone and no disk, so that each can be checked alone.
//
// The phone lists names, sizes and attributes but no times, so "changed" is
// told by size first; a file of the same size on both sides is the same when
// the record of the last sync vouches for both sides as they are listed now,
// and is otherwise compared by content (each side hashed). --checksum always
// compares content.
#pragma once

#include <string>
#include <vector>

enum class SyncKind { Absent, File, Folder, Other };  // Other: a link, a device: never followed

struct SyncSide {
    SyncKind kind = SyncKind::Absent;
    unsigned long long size = 0;
};

enum class SyncContent { Unknown, Same, Differs };

struct SyncFacts {
    SyncSide source;
    SyncSide destination;
    bool excluded = false;
    // The last sync's record of this file matches both sides as listed now.
    bool recordVouches = false;
    // Known once both sides have been hashed (the rules ask for it).
    SyncContent content = SyncContent::Unknown;
};

struct SyncRules {
    bool checksum = false;    // compare content whatever the record says
    bool deleteExtra = false;  // delete what the source no longer has
};

enum class SyncAction {
    Skip,            // nothing to do
    Copy,            // the source's file copied over
    MakeFolder,
    Delete,          // at the destination
    Keep,            // only at the destination, and kept
    Conflict,        // a file and a folder (or a link) of one name: left alone, and failed
    CompareContent,  // hash both sides, then decide again
};

struct SyncDecision {
    SyncAction action;
    const char* reason;  // "missing", "size differs", ...
};

SyncDecision Sync_Decide(const SyncFacts& facts, const SyncRules& rules);

// Is the path `relative` (below the synced folders, '/' between names) left
// out by one of `patterns`? A pattern without '/' is matched against each
// name on the path, so that a folder it names is left out with all it holds;
// one with '/' against the path from the top, or a folder on its way. '*'
// and '?' match within one name.
bool Sync_Excluded(const std::vector<std::string>& patterns, const std::string& relative);
