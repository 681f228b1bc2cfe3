/*
 * Decides what a sync does with one path from the facts about its two sides, and tells whether a
 * path is excluded. Sync_Decide is checked in a fixed order: exclusion first, then the source's
 * kind, then the destination's kind, and for two files their sizes, any hashed content, and the
 * record. A CompareContent answer means the caller hashes both sides, sets the content, and asks
 * again.
 */
#include "sync/sync_rules.h"

#include <algorithm>

#include "transfers/glob.h"

namespace {

SyncDecision OnlyAtDestination(const SyncRules& rules) {
    if (rules.deleteExtra) return {SyncAction::Delete, "deleted at the source"};
    return {SyncAction::Keep, "only at the destination"};
}

// Only called when the source holds a folder.
SyncDecision Folder(const SyncSide& destination) {
    switch (destination.kind) {
        case SyncKind::Absent: return {SyncAction::MakeFolder, "missing"};
        case SyncKind::Folder: return {SyncAction::Skip, "there"};
        case SyncKind::File: return {SyncAction::Conflict, "a file where the source has a folder"};
        case SyncKind::Other: break;
    }
    return {SyncAction::Conflict, "a link or device where the source has a folder"};
}

SyncDecision File(const SyncFacts& facts, const SyncRules& rules) {
    switch (facts.destination.kind) {
        case SyncKind::Absent: return {SyncAction::Copy, "missing"};
        case SyncKind::Folder: return {SyncAction::Conflict, "a folder where the source has a file"};
        case SyncKind::Other: return {SyncAction::Conflict, "a link or device where the source has a file"};
        case SyncKind::File: break;
    }
    // Sizes of 10 and 12 copy at once. Sizes of 10 and 10 with unknown content skip only if the
    // record vouches and --checksum is off. Otherwise they come back as CompareContent, and a
    // second call with Same or Differs settles it.
    if (facts.source.size != facts.destination.size) return {SyncAction::Copy, "size differs"};
    if (facts.content == SyncContent::Differs) return {SyncAction::Copy, "content differs"};
    if (facts.content == SyncContent::Same) return {SyncAction::Skip, "same content"};
    if (facts.recordVouches && !rules.checksum) return {SyncAction::Skip, "as last synced"};
    return {SyncAction::CompareContent, "same size"};
}

}  // namespace

SyncDecision Sync_Decide(const SyncFacts& facts, const SyncRules& rules) {
    // Checked before anything else, so an excluded path is never copied or deleted.
    if (facts.excluded) return {SyncAction::Skip, "excluded"};
    switch (facts.source.kind) {
        case SyncKind::Absent:
            if (facts.destination.kind == SyncKind::Absent) return {SyncAction::Skip, "on neither side"};
            return OnlyAtDestination(rules);
        case SyncKind::Folder: return Folder(facts.destination);
        case SyncKind::File: return File(facts, rules);
        case SyncKind::Other: break;
    }
    return {SyncAction::Skip, "not a regular file"};
}

bool Sync_Excluded(const std::vector<std::string>& patterns, const std::string& relative) {
    for (const auto& typed : patterns) {
        // "/music" is "music" at the top.
        const std::string pattern = typed.starts_with('/') ? typed.substr(1) : typed;
        const bool whole = typed.find('/') != std::string::npos;
        // The path is cut at each '/'. For "a/music/x.mp3", a pattern "music" meets the names "a",
        // "music" and "x.mp3". A pattern "/music" meets "a", "a/music" and "a/music/x.mp3", so it
        // only matches a path starting with "music". An empty path runs the loop once with an
        // empty part.
        for (size_t start = 0; start <= relative.size();) {
            const size_t end = std::min(relative.find('/', start), relative.size());
            // A name on the way, or the path up to and including it.
            const std::string part = whole ? relative.substr(0, end) : relative.substr(start, end - start);
            if (Glob_Match(pattern, part)) return true;
            start = end + 1;
        }
    }
    return false;
}
