// A session of library operations that the phone answers with every kind of
// reply: a search and its listing, a file written, positioned, read back and
// deleted, a seem written and read back, the volume and its free space, and a
// command the phone does not know. Each operation's result is one line of text.
//
// tests/captures/session.pcapng is this session recorded on the virtual phone
// (record_capture_session writes it and session.results); the replay tests
// run it again against the recording.
#pragma once

#include <string>
#include <vector>

// Runs the session on the open phone (libState.deviceHandle), from a fresh
// library state; the results in order.
std::vector<std::string> RunCaptureSession();

// The file the session writes, and the command it sends that no phone knows.
constexpr const char* SESSION_FILE = "/a/replay.txt";
constexpr uint32_t SESSION_UNKNOWN_COMMAND = 0x0123;
