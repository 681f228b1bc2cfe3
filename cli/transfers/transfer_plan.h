// What a transfer of many files will do, worked out before anything is
// copied: the folders to create and the files to copy, each with where it
// goes, and the sources that give nothing to copy (missing, no match, a folder
// without -r), each with its message.
//
// Where things go follows cp and scp: with one source and a destination that
// is not a folder (nor ends in '/'), the destination is the copy's own name;
// otherwise each source goes into the destination folder under its own name,
// and the folder is created when missing. A folder copied with -r brings
// everything below it, empty folders included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvane_library.h"

struct CopyItem {
    bool folder = false;     // a folder to create at `to` (else a file to copy)
    std::string from;
    std::string to;
    uint64_t size = 0;
    bool replacing = false;  // to the phone: a file of that path is there already
};

// A source that gives nothing to copy.
struct PlanFailure {
    std::string source;
    std::string message;  // "get: /a/x.jpg: no such file on the phone"
};

struct TransferPlan {
    std::vector<CopyItem> items;
    std::vector<PlanFailure> failures;
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct TransferRequest {
    std::vector<std::string> sources;  // phone paths absolute, or local paths
    std::string destination;           // empty: not given
    bool recursive = false;
};

// From the phone: sources are phone paths, '*' and '?' match within a name.
// No destination: the current local folder.
TransferPlan Plan_FromPhone(const CorvaneLibrary& library, const TransferRequest& request);
// To the phone: sources are local paths (a name with '*' or '?' that is not a
// file is matched in its folder). No destination: the first volume.
TransferPlan Plan_ToPhone(const CorvaneLibrary& library, const TransferRequest& request);
