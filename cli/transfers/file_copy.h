// Copies one file between the phone and a local file, in the library's
// 1024-byte chunks, counting the bytes on a transfer's progress bar.
//  - To a local file: a temporary file beside the target, renamed onto it when
//    the whole file has come, so that a failed or interrupted copy leaves
//    nothing under the final name.
//  - To the phone: through PhoneWrite_Whole (phone_write.h): the file it
//    replaces stays recoverable until the copy is whole, and a failed or
//    interrupted copy leaves the phone as it was.
//  - Ctrl-C stops after the chunk in flight and closes the phone's open file.
// Failures throw ToolError naming the operation and the file.
#pragma once

#include <cstdint>
#include <string>

#include "corvane_library.h"
#include "transfers/progress.h"

// `size`: the phone file's size, as its listing gave it.
void Copy_FromPhone(const CorvaneLibrary& library, const std::string& remote, uint32_t size, const std::string& local,
                    TransferProgress& progress);
// Returns the bytes copied.
uint32_t Copy_ToPhone(const CorvaneLibrary& library, const std::string& local, const std::string& remote,
                      TransferProgress& progress);
