// Writes one phone file so that nothing is lost or mixed, whatever stops it.
//  - The phone's create opens an existing file without cutting it, so the
//    target is looked up at the moment of writing (not trusted from a plan
//    made earlier), and a file there is deleted before the new copy starts.
//  - The file it replaces is read first and kept on the local disk (see
//    pending_repairs.h) until the new copy is whole and its length checked in
//    a listing; a failure puts it back at once, or when the phone is next found.
//  - With `verify`, the copy is read back from the phone and its SHA-256
//    compared with that of the bytes sent before the old file's bytes are let
//    go: a copy that differs is a failure like any other (the old file back).
//  - A failure names its cause: the phone went away, the phone is full, the
//    phone refused, or the local file (the source's own message).
// The verbs (put, restore, ...) and every face share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "corvane_library.h"

// Fills `data` with the next `count` bytes of the new file; throws ToolError
// on a local failure.
using PhoneWriteSource = std::function<void(uint8_t* data, uint32_t count)>;
// Told the bytes written so far.
using PhoneWriteProgress = std::function<void(uint32_t)>;

// Writes `total` bytes from `source` to the phone file `remote` (a new file
// gets `attributes`). Throws ToolError naming `operation`, `remote` and the
// cause, saying what became of the old file; (Interrupted) on Ctrl-C.
// Returns the SHA-256 (hex) of the bytes written.
std::string PhoneWrite_Whole(const CorvaneLibrary& library, const std::string& remote, uint16_t attributes, uint32_t total,
                             const PhoneWriteSource& source, const PhoneWriteProgress& progress,
                             const std::string& operation, bool verify = false);

// Why a phone operation on `remote` failed, with `needed` bytes still to
// write: "the phone went away", "phone full" or "the phone refused it".
std::string PhoneWrite_Cause(const CorvaneLibrary& library, const std::string& remote, uint64_t needed);
// The phone is gone: the library has lost it, or it no longer answers.
bool PhoneWrite_PhoneGone(const CorvaneLibrary& library);
