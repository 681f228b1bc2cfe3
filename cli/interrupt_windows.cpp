#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>

#include "interrupt_system.h"

namespace {

void (*requestHandler)() = nullptr;
std::atomic<bool> armed{false};

// Runs on a thread the console starts. Armed, it records the request and
// keeps the process; disarmed (a second Ctrl-C), it lets the default handler
// end the process.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    if (!armed.exchange(false)) return FALSE;
    requestHandler();
    return TRUE;
}

}  // namespace

void InterruptSystem_Arm(void (*onRequest)()) {
    requestHandler = onRequest;
    static const bool installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
    (void)installed;
    armed.store(true);
}
