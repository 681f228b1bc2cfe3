#include "shell/shell.h"

#include <chrono>
#include <cstdio>

#include <fmt/core.h>

#include "exit_status.h"
#include "interrupt.h"
#include "session/command_words.h"
#include "session/link_events.h"
#include "shell/completion.h"
#include "shell/line_editor.h"

namespace {

const char* const EXIT_WORDS[] = {"exit", "quit"};

bool IsExit(const std::string& word) {
    for (const char* exit : EXIT_WORDS)
        if (word == exit) return true;
    return false;
}

// The phone's connects and disconnects since the last look.
std::vector<std::string> TakeEvents() {
    std::vector<std::string> notices;
    while (const auto event = Session_NextEvent(std::chrono::milliseconds(0)))
        notices.push_back(Session_EventText(*event));
    return notices;
}

std::string Prompt() { return fmt::format("corvane:{}> ", Session_CurrentFolder()); }

}  // namespace

int Shell_Run(const GlobalOptions& global, AddCommandsFunction addCommands) {
    // Connect first: a shell with no phone is of no use, and says so at once.
    Session_EchoEvents(true);
    ConnectPhone(global);
    const std::vector<std::string> names = Session_CommandNames(global, addCommands);
    LineEditor_Open([&](const std::string& line, size_t wordStart) { return Complete_Words(global, names, line, wordStart); },
                    TakeEvents);
    fmt::print("connected; 'help' lists the commands, 'exit' ends\n");
    // Seen at once by a program that drives the shell through a pipe (stdout
    // is then buffered whole), as each command's output is.
    std::fflush(stdout);
    int status = 0;
    for (;;) {
        const auto line = LineEditor_Read(Prompt());
        if (!line) {
            fmt::print("\n");  // end of input (Ctrl-D) leaves the prompt's line open
            break;
        }
        const CommandWords words = Words_Split(*line);
        if (words.openQuote) {
            fmt::print(stderr, "corvane: no closing {}\n", *words.openQuote);
            status = static_cast<int>(ExitStatus::Usage);
            continue;
        }
        if (words.words.empty()) continue;
        LineEditor_Remember(*line);
        if (IsExit(words.words.front())) break;
        if (words.words.front() == "help") {
            fmt::print("{}", Session_CommandHelp(global, addCommands));
            continue;
        }
        status = Session_RunCommand(words.words, global, addCommands);
        Interrupt_Clear();  // a Ctrl-C that stopped the command is spent
        for (const auto& notice : TakeEvents()) fmt::print("{}\n", notice);
        std::fflush(stdout);
    }
    LineEditor_Close();
    return status;
}
