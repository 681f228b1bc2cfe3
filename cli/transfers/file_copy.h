// Copies one file between the phone and a local file, in the library's
// 1024-byte chunks, counting the bytes on a transfer's progress bar.
//  - To a local file: a temporary file beside the target, renamed onto it when
//    the whole file has come, so that a failed or interrupted copy leaves
//    nothing under the final name.
//  - To the phone: through PhoneWrite_Whole (phone_write.h): the file it
//    replaces stays recoverable until the copy is whole, and a failed or
//    interrupted copy leaves the phone as it was.
//  - Ctrl-C stops after the chunk in flight and closes the phone's open file.
//  - With `verify`, the copy is read back (from the local disk, or from the
//    phone) and compared with the bytes that came before it counts as done.
//  - With `resume`, a copy from the phone that stops part of the way keeps
//    what came (partial_copy.h), and the next one with `resume` continues from
//    there when the phone's file and the kept bytes are as they were.
// Failures throw ToolError naming the operation and the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "corvane_library.h"
#include "transfers/progress.h"

struct CopyChecks {
    bool verify = false;
    bool resume = false;  // from the phone only
};

struct CopyResult {
    uint32_t bytes = 0;
    std::string sha256;  // of the file's bytes, as hex
    uint32_t resumedFrom = 0;  // bytes kept from an earlier copy
};

// `size`: the phone file's size, as its listing gave it.
CopyResult Copy_FromPhone(const CorvaneLibrary& library, const std::string& remote, uint32_t size,
                          const std::string& local, TransferProgress& progress, const CopyChecks& checks = {});
CopyResult Copy_ToPhone(const CorvaneLibrary& library, const std::string& local, const std::string& remote,
                        TransferProgress& progress, const CopyChecks& checks = {});
// The SHA-256 of the local regular file `path` (a link at its end is not
// followed), as hex; none when it cannot be read. Ctrl-C stops the reading
// (ToolError, Interrupted).
std::optional<std::string> Copy_HashLocal(const std::string& path);
// The phone's file (`size` bytes) written to `out` (standard output); throws
// ToolError naming the file on a failure (what was written stays written).
void Copy_PhoneToStream(const CorvaneLibrary& library, const std::string& remote, uint32_t size, std::FILE* out);
// Everything `in` (standard input) gives, up to its end, written to the
// phone's file `remote` as put writes a file.
CopyResult Copy_StreamToPhone(const CorvaneLibrary& library, std::FILE* in, const std::string& remote,
                              const CopyChecks& checks);
