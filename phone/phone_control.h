// Changing a running virtual phone from outside its process: a person or a
// test script appends command lines ("unplug", "plug", ...) to a control file,
// and a thread of the process that runs the phone carries each one out and
// appends its answer to the file's log (the control file's path with ".log"
// after it), one line each:
//
//     42 unplug: ok
//
// (the control file's size just past the line, the line, the answer). A script
// that appended a line knows the file's size then (`stat -c %s`) and waits for
// the answer that starts with it; the phone never reads the file's earlier
// lines to count them.
//
// The commands are a table (phone_control.cpp): one line there adds one.
#pragma once

#include <string>
#include <vector>

struct PhoneRig;

struct PhoneControlCommand {
    const char* name;
    const char* usage;        // the whole line, like "latency MS"
    const char* description;  // what it does, for docs/virtual-phone.md and "help"
    // Carries it out; the answer's text ("ok", "ok 42", "error: ...").
    std::string (*run)(PhoneRig& rig, const std::vector<std::string>& arguments);
};

const std::vector<PhoneControlCommand>& PhoneControl_Commands();

// Carries out one command line and gives its answer: "ok" and what the command
// tells, or "error: " and why (an unknown command, wrong arguments).
std::string PhoneControl_Run(PhoneRig& rig, const std::string& line);

// One control file as its reader sees it. Lines already in the file when it
// is made are not carried out, only those appended later (the file is shared
// by every process that runs the virtual phone on it, one after another):
// reading starts at its end. A file that shrinks is read again
// from its start. A look reads at most 64 KiB, and a line longer than 1024
// bytes is answered as an error, never held whole.
class PhoneControlFile {
public:
    explicit PhoneControlFile(std::string path);
    // Carries out every whole line appended since the last look, in order,
    // and logs each answer.
    void poll(PhoneRig& rig);

private:
    template <typename OnLine>
    void readNewLines(OnLine onLine);

    std::string path_;
    long long offset_ = 0;           // the first byte not yet read
    bool skipUntilNewline_ = false;  // the rest of a line begun before the start
    std::string partial_;           // a line not yet ended by its newline
    size_t partialLength_ = 0;      // its length, as much of it as was kept or not
};

// Starts the thread that polls the control file at `path` for the life of the
// process.
void PhoneControl_Watch(PhoneRig& rig, const std::string& path);
