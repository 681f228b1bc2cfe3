// Copies between the phone and local files, in the library's 1024-byte
// chunks, with a progress bar on a terminal.
//  - get writes to a temporary file beside the target and renames it when the
//    whole file has come: a failed or interrupted get leaves nothing under the
//    final name.
//  - put replaces an existing file on the phone (the phone would otherwise keep
//    the old file's tail beyond the new end); a failed or interrupted put
//    removes the partial copy from the phone.
//  - Ctrl-C stops after the chunk in flight and closes the phone's open file.
#pragma once

#include <string>

#include "corvane_library.h"

// Local path empty: the remote file's name in the current directory; a local
// directory: the remote file's name inside it.
void Transfer_Get(const CorvaneLibrary& library, const std::string& remote, std::string local);
// Remote path empty: the local file's name on the first volume; a remote path
// ending in '/' or naming a directory: the local file's name inside it.
void Transfer_Put(const CorvaneLibrary& library, const std::string& local, std::string remote);
