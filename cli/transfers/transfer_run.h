// Carries out a transfer plan: folders created, files copied one after the
// other under one progress bar, a line for each file copied. A file that fails
// is named on stderr and the rest go on; at the end a summary says how many
// failed and the transfer throws ToolError (PhoneFailed). With fail-fast the
// first failure ends it. Ctrl-C always ends it (ToolError, Interrupted).
// A transfer of a single file fails with that file's own message. A file
// left alone by -n or -u is said (skipped) and is no failure.
#pragma once

#include "corvane_library.h"
#include "transfers/file_copy.h"
#include "transfers/transfer_plan.h"

enum class Direction { FromPhone, ToPhone };

// Which files already at the destination are copied over.
enum class Overwrite {
    Always,
    Never,      // -n: none
    IfDiffers,  // -u: those of another size (or, with `checksum`, other content)
};

struct TransferSettings {
    bool dryRun = false;    // list what would be done; change nothing
    bool failFast = false;  // stop at the first failure
    CopyChecks checks;      // --verify, --resume
    Overwrite overwrite = Overwrite::Always;
    bool checksum = false;  // -u compares content
    bool quiet = false;     // no line for each file, no bar, no summary
    bool json = false;      // a JSON summary at the end instead of lines
    // The copies from the phone flushed to the disk at the end; off only for
    // copies that live a moment (the web page's zip of a folder is made of them).
    bool flush = true;
};

void Transfer_Run(const CorvaneLibrary& library, Direction direction, const TransferPlan& plan,
                  const TransferSettings& settings);
