/*
 * Carries out control lines for a running virtual phone. PhoneControl_Run splits a line into
 * words, finds the first word in the COMMANDS table and hands the rest to that entry's function,
 * whose text it returns. PhoneControlFile keeps a read offset into the control file; each poll
 * reads what was appended since, cuts it into newline-ended lines and appends one log line per
 * control line to the file's path plus ".log". PhoneControl_Watch calls poll on a detached thread
 * every CONTROL_POLL. A line's log entry is written only after its command has returned.
 */
#include "phone/phone_control.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "phone/pc_phone_host.h"

namespace {

// How often the watching thread looks at the control file: quick enough for a
// script that waits on the answer, rare enough to cost nothing.
constexpr auto CONTROL_POLL = std::chrono::milliseconds(20);
// The largest latency accepted; a larger number is refused as an error, not clamped.
constexpr unsigned long LATENCY_MAX_MS = 10000;
// The largest flip count accepted; 0 is accepted too and, as the table says, ends the flipping.
constexpr unsigned long FLIP_COUNT_MAX = 1000;
constexpr const char* LOG_SUFFIX = ".log";
// What one look reads at most, and the longest line carried out: a command
// line is a few words.
constexpr size_t READ_CHUNK = 1 << 16;
constexpr size_t LINE_MAX_BYTES = 1024;

std::string Error(const std::string& why) { return "error: " + why; }

bool NoArguments(const std::vector<std::string>& arguments) { return arguments.empty(); }

// With any argument the phone's mode is left as it was and only the error is answered.
std::string Unplug(PhoneRig& rig, const std::vector<std::string>& arguments) {
    if (!NoArguments(arguments)) return Error("unplug takes no arguments");
    rig.phone.setMode(PhoneMode::Off);
    return "ok";
}

std::string Plug(PhoneRig& rig, const std::vector<std::string>& arguments) {
    if (!NoArguments(arguments)) return Error("plug takes no arguments");
    // Always command mode, whatever mode the phone was in before.
    rig.phone.setMode(PhoneMode::Command);
    return "ok";
}

std::string Latency(PhoneRig& rig, const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) return Error("latency takes one number of milliseconds");
    char* end = nullptr;
    // Base 10, and the whole word must be digits: "250" gives 250, while "250ms" leaves end at 'm'
    // and "" leaves end at the start, so both are refused.
    const unsigned long ms = std::strtoul(arguments[0].c_str(), &end, 10);
    if (end == arguments[0].c_str() || *end != '\0' || ms > LATENCY_MAX_MS)
        return Error("latency takes a number of milliseconds from 0 to 10000");
    rig.phone.setLatency(static_cast<uint32_t>(ms));
    return "ok";
}

std::string Commands(PhoneRig& rig, const std::vector<std::string>& arguments) {
    if (!NoArguments(arguments)) return Error("commands takes no arguments");
    // The size of the phone's command record as it stands when this runs.
    return "ok " + std::to_string(rig.phone.commands().size());
}

// The count of a flip command: 1 when left out; false (and `error` said) when wrong.
bool FlipCount(const char* name, const std::vector<std::string>& arguments, int& count, std::string& error) {
    // Set before any check, so a call with no argument yields 1 without parsing.
    count = 1;
    if (arguments.size() > 1) {
        error = Error(std::string(name) + " takes at most one count");
        return false;
    }
    if (arguments.empty()) return true;
    char* end = nullptr;
    const unsigned long n = std::strtoul(arguments[0].c_str(), &end, 10);
    if (end == arguments[0].c_str() || *end != '\0' || n > FLIP_COUNT_MAX) {
        error = Error(std::string(name) + " takes a count from 0 to 1000");
        return false;
    }
    // The cast keeps the value: n is at most 1000 here.
    count = static_cast<int>(n);
    return true;
}

std::string FlipSeemWrite(PhoneRig& rig, const std::vector<std::string>& arguments) {
    int count = 0;
    std::string error;
    if (!FlipCount("flip-seem-write", arguments, count, error)) return error;
    rig.phone.flipNextSeemWrites(count);
    return "ok";
}

std::string FlipFileWrite(PhoneRig& rig, const std::vector<std::string>& arguments) {
    int count = 0;
    std::string error;
    if (!FlipCount("flip-file-write", arguments, count, error)) return error;
    rig.phone.flipNextFileWrites(count);
    return "ok";
}

std::string FileCounts(PhoneRig& rig, const std::vector<std::string>& arguments) {
    if (!NoArguments(arguments)) return Error("file-counts takes no arguments");
    const auto count = rig.phone.fileCounts();
    return "ok reads " + std::to_string(count.reads) + " bytes " + std::to_string(count.bytesRead) + " searches " +
           std::to_string(count.searches) + " writes " + std::to_string(count.writes);
}

// Declared ahead because Help reads COMMANDS, and COMMANDS holds Help.
std::string Help(PhoneRig&, const std::vector<std::string>&);

// Entries are tried in this order and the first whose name equals the line's first word runs; the
// match is exact, letter case counting.
const std::vector<PhoneControlCommand> COMMANDS = {
    {"unplug", "unplug", "takes the phone off the USB bus, as pulling its cable does", Unplug},
    {"plug", "plug", "plugs the phone in again, in command mode", Plug},
    {"latency", "latency MS", "every reply of the phone waits MS milliseconds from now on", Latency},
    {"commands", "commands", "answers the number of commands the phone has received", Commands},
    {"flip-seem-write", "flip-seem-write [N]",
     "the next N seem writes (1 when N is left out; 0 ends it) each store their first data byte inverted, "
     "and answer success",
     FlipSeemWrite},
    {"flip-file-write", "flip-file-write [N]",
     "the next N file writes (File_Write chunks of up to 1024 bytes; 1 when N is left out; 0 ends it) each store "
     "their first data byte inverted, and answer success",
     FlipFileWrite},
    {"file-counts", "file-counts",
     "answers the file reads the phone has answered so far, the bytes they gave, the searches and the writes",
     FileCounts},
    {"help", "help", "answers the command names", Help},
};

std::string Help(PhoneRig&, const std::vector<std::string>&) {
    // Answers e.g. "ok unplug plug latency ...", in table order.
    std::string names = "ok";
    for (const auto& command : COMMANDS) names += std::string(" ") + command.name;
    return names;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Splits on any run of whitespace, so leading, trailing or doubled spaces and tabs add no
    // empty words.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

void AppendToLog(const std::string& path, long long lineEnd, const std::string& line, const std::string& answer) {
    // Opened and closed for each answer, so each answer is in the file before the next line is
    // read; when the log cannot be opened the answer is dropped without a word.
    std::FILE* log = std::fopen((path + LOG_SUFFIX).c_str(), "a");
    if (log == nullptr) return;
    std::fprintf(log, "%lld %s: %s\n", lineEnd, line.c_str(), answer.c_str());
    std::fclose(log);
}

// Only a regular file is read: a FIFO would block the phone's thread, a
// device never end.
bool RegularFile(const std::string& path) {
    std::error_code ec;
    // The error_code form: a missing or unreadable path gives false instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

const std::vector<PhoneControlCommand>& PhoneControl_Commands() { return COMMANDS; }

// Only the first word picks the command; the rest, in order, become its arguments, e.g. "latency
// 250" runs Latency with {"250"}.
std::string PhoneControl_Run(PhoneRig& rig, const std::string& line) {
    std::vector<std::string> words = Words(line);
    if (words.empty()) return Error("empty line");
    for (const auto& command : COMMANDS)
        if (words[0] == command.name) return command.run(rig, {words.begin() + 1, words.end()});
    return Error("unknown command '" + words[0] + "' (try help)");
}

PhoneControlFile::PhoneControlFile(std::string path) : path_(std::move(path)) {
    // What the file holds already belongs to earlier runs: reading starts at
    // its end, whatever its size. A last line not yet ended by its newline was
    // begun before this start: the rest of it is skipped, never run.
    if (!RegularFile(path_)) return;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(0, std::ios::end);
    const long long size = in.tellg();
    // An empty or missing file keeps offset 0 and nothing to skip.
    if (size <= 0) return;
    // Only the last byte decides: a file ending in a newline holds whole lines only.
    in.seekg(size - 1);
    char last = '\n';
    in.get(last);
    offset_ = size;
    skipUntilNewline_ = last != '\n';
}

template <typename OnLine>
void PhoneControlFile::readNewLines(OnLine onLine) {
    if (!RegularFile(path_)) return;
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const long long size = in.tellg();
    if (size < offset_) {  // shrunk: a new file
        offset_ = 0;
        skipUntilNewline_ = false;
        partial_.clear();
        partialLength_ = 0;
    }
    // Nothing appended since the last look.
    if (size <= offset_) return;
    in.seekg(offset_);
    // At most READ_CHUNK bytes per look; the rest stays past offset_, so a large append is carried
    // out over several polls.
    std::string appended(std::min<size_t>(static_cast<size_t>(size - offset_), READ_CHUNK), '\0');
    in.read(appended.data(), static_cast<std::streamsize>(appended.size()));
    // gcount trims the buffer to what was really read, in case the file changed between taking its
    // size and reading.
    appended.resize(static_cast<size_t>(in.gcount()));
    // The file offset of appended[0], so byte i sits at start + i.
    const long long start = offset_;
    offset_ += static_cast<long long>(appended.size());
    // A line whose newline has not yet arrived stays in partial_ and partialLength_ across polls
    // and is finished by a later one.
    for (size_t i = 0; i < appended.size(); ++i) {
        const char c = appended[i];
        if (c != '\n') {
            // A line too long to be a command is kept only as its length.
            if (partialLength_++ < LINE_MAX_BYTES) partial_ += c;
            continue;
        }
        std::string line = std::move(partial_);
        // partialLength_ counts every byte, kept or not: a line of exactly 1024 bytes is whole,
        // one of 1025 is too long, and a trailing CR counts toward that limit.
        const bool tooLong = partialLength_ > LINE_MAX_BYTES;
        partial_.clear();
        partialLength_ = 0;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first line ended after the start was begun before it; it is dropped, neither run nor
        // logged.
        if (skipUntilNewline_) {
            skipUntilNewline_ = false;
            continue;
        }
        // The offset just past the newline: with start 40 and the newline at i 1 it is 42, the
        // file size a script saw after appending that line.
        onLine(start + static_cast<long long>(i) + 1, tooLong ? std::string() : line, tooLong);
    }
}

void PhoneControlFile::poll(PhoneRig& rig) {
    readNewLines([&](long long lineEnd, const std::string& line, bool tooLong) {
        // A too-long line never reaches PhoneControl_Run; its log entry names only the limit.
        if (tooLong)
            AppendToLog(path_, lineEnd, "(a line longer than " + std::to_string(LINE_MAX_BYTES) + " bytes)",
                        Error("too long; not carried out"));
        else
            AppendToLog(path_, lineEnd, line, PhoneControl_Run(rig, line));
    });
}

void PhoneControl_Watch(PhoneRig& rig, const std::string& path) {
    // The PhoneControlFile is moved into the thread with its offset; rig is held by reference, so
    // it has to stay alive as long as the process runs.
    std::thread([&rig, control = PhoneControlFile(path)]() mutable {
        for (;;) {
            control.poll(rig);
            std::this_thread::sleep_for(CONTROL_POLL);
        }
    }).detach();
}
