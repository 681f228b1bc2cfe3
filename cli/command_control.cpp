// restart, suspend, and mode at|card|command|flash. The mode changes print the
// status callbacks they cause, as an application would see them.
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "interrupt.h"
#include "session/link_events.h"

namespace {

using std::chrono::milliseconds;

// How long a phone takes to leave command mode after a command that sends it away.
constexpr milliseconds LEAVE_TIMEOUT{5000};
// From the watcher's 0 until it has written the memory-card command to the
// modem's port: its 5000 ms pause after a disconnect, the 1000 ms at the start
// of the next cycle, and a margin for the port lookup.
constexpr milliseconds CARD_COMMAND_DELAY{7000};

void PrintEvent(const LinkEvent& event) {
    fmt::print("callback {} ({}): phone {}\n", event.status, event.fromWatcher ? "watcher thread" : "calling thread",
               event.status ? "connected" : "gone");
    std::fflush(stdout);
}

// Prints events until one with `status` from the watcher (or from our own
// thread) has come; false on time-out or Ctrl-C.
bool AwaitEvent(int32_t status, bool fromWatcher, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto event = Session_NextEvent(std::max(left, milliseconds(0)));
        if (!event) break;
        PrintEvent(*event);
        if (event->status == status && event->fromWatcher == fromWatcher) return true;
    }
    if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, "interrupted");
    return false;
}

void PauseInterruptibly(milliseconds length) {
    const auto deadline = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, "interrupted");
        std::this_thread::sleep_for(milliseconds(50));
    }
}

void ReportLeaving(const char* what) {
    if (AwaitEvent(0, true, LEAVE_TIMEOUT)) fmt::print("{}\n", what);
    else throw ToolError(ExitStatus::PhoneFailed, fmt::format("the phone stayed in command mode ({})", what));
}

void SwitchToModem(const CorvaneLibrary& library, const GlobalOptions&) {
    library.Mode_SwitchToAT();
    AwaitEvent(0, false, milliseconds(0));
    fmt::print("phone sent to modem (AT) mode\n");
}

void SwitchToCard(const CorvaneLibrary& library, const GlobalOptions& global) {
    library.Mode_SwitchToTF();
    AwaitEvent(0, false, milliseconds(0));
    const auto wait = milliseconds(static_cast<int64_t>(global.waitSeconds * 1000));
    if (!AwaitEvent(0, true, std::max(wait, LEAVE_TIMEOUT)))
        throw ToolError(ExitStatus::PhoneFailed, "mode card: the phone did not leave command mode");
    fmt::print("phone in modem mode; the library sends it on to memory-card mode (about {} s)...\n",
               CARD_COMMAND_DELAY.count() / 1000);
    std::fflush(stdout);
    PauseInterruptibly(CARD_COMMAND_DELAY);
    fmt::print("phone sent to memory-card mode ('corvane mode command' brings it back)\n");
}

void SwitchToCommand(const CorvaneLibrary&, const GlobalOptions&) { fmt::print("phone in command mode\n"); }

void SwitchToFlash(const CorvaneLibrary& library, const GlobalOptions&) {
    library.Mode_SwitchToFlash();
    ReportLeaving("phone sent to flash mode");
}

struct ModeTarget {
    const char* name;
    void (*run)(const CorvaneLibrary& library, const GlobalOptions& global);
};

// `mode command` is the wait for the phone itself: the library's watcher
// brings a phone in modem or memory-card mode back to command mode.
const ModeTarget MODE_TARGETS[] = {
    {"at", SwitchToModem},
    {"card", SwitchToCard},
    {"command", SwitchToCommand},
    {"flash", SwitchToFlash},
};

struct ModeOptions {
    std::string target;
};

void RunMode(const GlobalOptions& global, const ModeOptions& options) {
    for (const ModeTarget& target : MODE_TARGETS) {
        if (options.target != target.name) continue;
        const CorvaneLibrary& library = ConnectPhone(global);
        target.run(library, global);
        return;
    }
}

}  // namespace

void AddControlCommands(CLI::App& app, const GlobalOptions& global) {
    AddCommand(app, "restart", "Restart the phone")->callback([&global] {
        ConnectPhone(global).P2K_Restart();
        ReportLeaving("phone restarting");
    });
    AddCommand(app, "suspend", "Send the phone the suspend command")->callback([&global] {
        ConnectPhone(global).P2K_Suspend();
        fmt::print("suspend sent\n");
    });

    auto mode = std::make_shared<ModeOptions>();
    CLI::App* command = AddCommand(app, "mode", "Switch the phone to modem (at), memory-card (card), command or flash mode");
    std::vector<std::string> names;
    for (const ModeTarget& target : MODE_TARGETS) names.push_back(target.name);
    command->add_option("MODE", mode->target, "at, card, command or flash")->required()->check(CLI::IsMember(names));
    command->callback([&global, mode] { RunMode(global, *mode); });
}
