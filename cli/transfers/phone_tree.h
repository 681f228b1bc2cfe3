// Whole trees on the phone: removed (rm -r) and moved (mv). The phone has no
// rename and no removal of a folder that holds anything, so both go file by
// file, and a move never lets go of a file before its copy is whole:
//  - a file is copied to its new name (through PhoneWrite_Whole: a file it
//    replaces is kept until the copy is whole), read back and compared, and
//    only then is the old name deleted; a failure at any step leaves it where
//    it was;
//  - a folder is made anew at its new place, each file below it moved so,
//    and the old folders removed once empty, deepest first.
#pragma once

#include <functional>
#include <string>

#include "corvane_library.h"

// Told each path as it is done ("removed /a/x", "/a/x -> /a/y").
using PhoneTreeReport = std::function<void(const std::string&)>;

// Deletes `path` and, when it is a folder, everything below it: files first,
// then folders, deepest first. Throws ToolError naming `operation` at the
// first entry that cannot be deleted (what was deleted stays deleted).
void PhoneTree_Remove(const CorvaneLibrary& library, const std::string& path, const std::string& operation,
                      const PhoneTreeReport& report);
// Moves the file or folder `from` to `to` (its new path). Throws ToolError at
// the first failure, naming what was moved and where the rest still is.
void PhoneTree_Move(const CorvaneLibrary& library, const std::string& from, const std::string& to,
                    const PhoneTreeReport& report);
