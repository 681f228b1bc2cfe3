#include "modem/modem_session.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include <fmt/core.h>

#include "exit_status.h"
#include "interrupt.h"
#include "local_disk.h"
#include "modem/modem_port.h"
#include "session/link_events.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often the tool looks for the port while the phone changes mode.
constexpr milliseconds PORT_LOOK_INTERVAL{200};
// The phone may take some seconds to change mode: never give up sooner.
constexpr double MIN_PORT_WAIT_SECONDS = 20;
// Tries of the first AT: a port that has just appeared may drop the first line.
constexpr int HELLO_TRIES = 3;

std::unique_ptr<ModemPort> AwaitPort(const GlobalOptions& global) {
    const double seconds = std::max(global.waitSeconds, MIN_PORT_WAIT_SECONDS);
    const auto deadline = steady_clock::now() + milliseconds(static_cast<int64_t>(seconds * 1000));
    std::string error = "no modem port of a phone is present";
    for (;;) {
        const std::optional<std::string> name = global.port.empty() ? ModemPort_Find() : global.port;
        if (name) {
            std::string why;
            if (auto port = ModemPort_Open(*name, why)) return port;
            error = *name + ": " + why;
        }
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, "interrupted");
        if (steady_clock::now() >= deadline)
            throw ToolError(ExitStatus::NoPhone,
                            fmt::format("the phone's modem port did not appear within {:g} s ({}); name it with --port",
                                        seconds, error));
        std::this_thread::sleep_for(PORT_LOOK_INTERVAL);
    }
}

void Hello(AtChannel& at) {
    for (int i = 1;; ++i) {
        try {
            at.command("AT");
            at.command("ATE0");
            return;
        } catch (const ModemError& e) {
            if (e.fault != ModemFault::Silent || i == HELLO_TRIES) throw;
        }
    }
}

// The phone goes back to the watcher; the tool waits until it is connected
// again (more than `told` connects: the count read before it was sent away).
void HandBack(const CorvaneLibrary& library, const GlobalOptions& global, uint64_t told, bool quiet) {
    library.Mode_SwitchToP2K(nullptr);
    // A Ctrl-C that ended the work must not end this wait too: the phone would
    // be left in modem mode with the process (and the watcher) gone.
    Interrupt_Clear();
    if (!quiet) fmt::print(stderr, "giving the phone back to command mode...\n");
    Session_WaitForConnectAfter(told, std::max(global.waitSeconds, MIN_PORT_WAIT_SECONDS));
    if (!quiet) fmt::print(stderr, "phone connected again\n");
}

ToolError Failure(const ModemError& e, const std::string& what) {
    return ToolError(e.fault == ModemFault::Gone ? ExitStatus::NoPhone : ExitStatus::PhoneFailed,
                     what + ": " + e.what());
}

}  // namespace

void ModemSession_Run(const GlobalOptions& global, const std::string& what,
                      const std::function<void(AtChannel&)>& work) {
    const CorvaneLibrary& library = ConnectPhone(global);
    // Connects told before now are old news: the wait for the phone's return
    // counts from here. It takes no events: a shell shows them at its next
    // prompt, and corvane serve's page is told them as they come.
    const uint64_t told = Session_ConnectsTold();
    fmt::print(stderr, "switching the phone to modem mode for {} (it leaves command mode for some seconds)...\n", what);
    library.Mode_SwitchToAT();
    std::exception_ptr failure;
    try {
        std::unique_ptr<ModemPort> port = AwaitPort(global);
        AtChannel at(*port);
        Hello(at);
        work(at);
    } catch (const ModemError& e) {
        failure = std::make_exception_ptr(Failure(e, what));
    } catch (...) {
        failure = std::current_exception();
    }
    // The port is closed now (the watcher opens it without sharing).
    try {
        HandBack(library, global, told, false);
    } catch (const ToolError& e) {
        if (!failure) throw;
        fmt::print(stderr, "corvane: {}\n", e.what());
    }
    if (failure) std::rethrow_exception(failure);
}

void ModemSession_WriteFile(const std::string& path, const std::string& bytes, const std::string& operation) {
    if (path == "-") {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fflush(stdout);
        return;
    }
    std::string temporary = path + ".partXXXXXX";
    std::FILE* file = LocalDisk_CreateTemporary(temporary);
    if (file == nullptr) throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: cannot write beside {}", operation, path));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || !LocalDisk_Replace(temporary, path)) {
        std::remove(temporary.c_str());
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: cannot write {}", operation, path));
    }
}

std::string ModemSession_ReadFile(const std::string& path, size_t maxBytes) {
    std::FILE* file = LocalDisk_OpenRegular(path, true);
    if (file == nullptr) throw InputError(fmt::format("{}: cannot read it (not a regular file, or absent)", path));
    std::string bytes;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, got);
        if (bytes.size() > maxBytes) {
            std::fclose(file);
            throw InputError(fmt::format("{}: larger than {} bytes; not a phone book", path, maxBytes));
        }
    }
    std::fclose(file);
    return bytes;
}
