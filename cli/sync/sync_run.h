// corvane sync: makes a destination folder hold what a source folder holds,
// one side on the phone and the other on the local disk, copying only what is
// missing or differs (sync_rules.h), with the record of the last sync
// (sync_state.h) sparing a read of files that have not changed.
//  - Everything is worked out first; with --dry-run that is all, said.
//  - The destination's free space is checked before the first byte is written.
//  - Each copy goes the way of put and get (nothing lost, nothing mixed), is
//    read back and compared unless told not to, and is tried again up to
//    `retries` times when it fails; the summary names what still failed.
//  - With --delete what the source no longer has is deleted at the
//    destination after the copies, the count said first.
//  - The record is written at the end, and when the run stops early (Ctrl-C,
//    the phone gone), so that the same command again goes on from there.
#pragma once

#include <string>
#include <vector>

#include "corvane_library.h"
#include "sync/sync_rules.h"
#include "transfers/transfer_run.h"

struct SyncOptions {
    Direction direction = Direction::ToPhone;
    std::string phoneRoot;  // absolute, no closing '/'
    std::string localRoot;
    SyncRules rules;
    std::vector<std::string> excludes;
    bool dryRun = false;
    bool verify = true;
    bool json = false;
    bool quiet = false;
    unsigned retries = 2;
};

void Sync_Run(const CorvaneLibrary& library, const SyncOptions& options);
