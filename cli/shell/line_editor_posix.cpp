// The line editor on POSIX systems: libedit's readline interface (BSD
// licensed, so the tool keeps its own licence), with the terminal polled
// between keys so that notices show while the user types.
#include "shell/line_editor.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <editline/readline.h>

#include "interrupt.h"

namespace {

constexpr int IDLE_POLL_MS = 100;
constexpr const char* WORD_BREAKS = " \t";

struct EditorState {
    CompletionFunction complete;
    IdleFunction idle;
    std::vector<std::string> candidates;
    size_t next = 0;
};

EditorState& State() {
    static EditorState state;
    return state;
}

// Hands out the candidates one by one, as readline asks for them.
char* NextCandidate(const char*, int first) {
    EditorState& state = State();
    if (first == 0) state.next = 0;
    if (state.next >= state.candidates.size()) return nullptr;
    return strdup(state.candidates[state.next++].c_str());
}

char** Complete(const char* text, int start, int end) {
    EditorState& state = State();
    const std::string line(rl_line_buffer, static_cast<size_t>(end));
    const auto candidates = state.complete(line, static_cast<size_t>(start));
    if (!candidates) return nullptr;  // local file names
    rl_attempted_completion_over = 1;
    state.candidates = *candidates;
    const bool folder = state.candidates.size() == 1 && state.candidates.front().ends_with('/');
    rl_completion_append_character = folder ? '\0' : ' ';
    if (state.candidates.empty()) return nullptr;
    return rl_completion_matches(text, NextCandidate);
}

void ShowNotices(const std::vector<std::string>& notices) {
    if (notices.empty()) return;
    std::fputs("\r\033[K", rl_outstream);
    for (const auto& notice : notices) std::fprintf(rl_outstream, "%s\n", notice.c_str());
    std::fflush(rl_outstream);
    rl_forced_update_display();
}

// Waits for a key, showing notices meanwhile; Ctrl-C empties the line.
int ReadKey(FILE* stream) {
    const int fd = fileno(stream);
    for (;;) {
        pollfd terminal{fd, POLLIN, 0};
        const int ready = poll(&terminal, 1, IDLE_POLL_MS);
        if (Interrupt_Requested()) {
            Interrupt_Clear();
            rl_replace_line("", 0);
            std::fputs("^C", rl_outstream);
            return '\n';
        }
        if (ready > 0) {
            unsigned char key = 0;
            const ssize_t got = read(fd, &key, 1);
            if (got == 1) return key;
            if (got == 0) return EOF;
            continue;
        }
        ShowNotices(State().idle());
    }
}

}  // namespace

void LineEditor_Open(CompletionFunction complete, IdleFunction idle) {
    State().complete = std::move(complete);
    State().idle = std::move(idle);
    rl_catch_signals = 0;
    rl_getc_function = ReadKey;
    rl_attempted_completion_function = Complete;
    rl_completer_word_break_characters = const_cast<char*>(WORD_BREAKS);
    rl_initialize();
}

std::optional<std::string> LineEditor_Read(const std::string& prompt) {
    char* line = readline(prompt.c_str());
    if (line == nullptr) return std::nullopt;
    std::string text(line);
    std::free(line);
    return text;
}

void LineEditor_Remember(const std::string& line) { add_history(line.c_str()); }

void LineEditor_Close() { clear_history(); }
