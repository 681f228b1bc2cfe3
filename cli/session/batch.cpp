/*
 * Runs a batch file one line at a time through Session_RunCommand, numbering lines from 1 for its
 * messages. Each line is checked by Batch_LineFault and split into words; a fault or an unclosed
 * quote counts as a usage failure, and a line with no words is passed over. The first nonzero
 * status is what the run returns, 0 when every line succeeds.
 */
#include "session/batch.h"

#include <cstdio>

#include <fmt/core.h>

#include "exit_status.h"
#include "session/batch_line.h"
#include "session/command_words.h"

namespace {

void Say(const std::string& name, int line, const std::string& what) {
    // Flushes what the commands printed so far, so that this message follows it when both streams
    // share a terminal.
    std::fflush(stdout);
    fmt::print(stderr, "corvane: batch: {} line {}: {}\n", name, line, what);
}

}  // namespace

int Batch_Run(std::istream& input, const std::string& name, const GlobalOptions& global,
              AddCommandsFunction addCommands, bool keepGoing) {
    int firstFailure = 0;
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a line ended the Windows way
        const std::optional<std::string> fault = Batch_LineFault(line);
        const CommandWords words = fault ? CommandWords{} : Words_Split(line);
        int status = 0;
        if (fault) {
            Say(name, number, *fault);
            status = static_cast<int>(ExitStatus::Usage);
        } else if (words.openQuote) {
            Say(name, number, fmt::format("no closing {}", *words.openQuote));
            status = static_cast<int>(ExitStatus::Usage);
        } else if (!words.words.empty()) {
            status = Session_RunCommand(words.words, global, addCommands);
        }
        if (status == 0) continue;
        if (firstFailure == 0) firstFailure = status;
        const bool interrupted = status == static_cast<int>(ExitStatus::Interrupted);
        // Without keepGoing the first failure ends the run; an interruption ends it even with
        // keepGoing.
        if (!keepGoing || interrupted) {
            Say(name, number, fmt::format("failed (status {}); stopped", status));
            return firstFailure;
        }
        Say(name, number, fmt::format("failed (status {}); going on", status));
    }
    return firstFailure;
}
