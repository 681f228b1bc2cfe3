#include <signal.h>

#include "interrupt_system.h"

namespace {

void (*requestHandler)() = nullptr;

void OnSignal(int) { requestHandler(); }

}  // namespace

void InterruptSystem_Arm(void (*onRequest)()) {
    requestHandler = onRequest;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // The handler is reset as it runs: a second Ctrl-C ends the tool.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
