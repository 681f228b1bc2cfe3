// The tool's link to the phone: P2K_Init with the tool's status callback, the
// connect and disconnect events it reports, and the wait for the phone. The
// events are kept in order until a command takes them; whether the phone is
// connected now is kept apart from them, so that a session that has shown an
// event knows the state without taking it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "corvane_library.h"

struct LinkEvent {
    int32_t status = 0;         // 1 connected, 0 gone
    bool fromWatcher = false;   // told on the library's watcher thread (else on ours)
    std::chrono::system_clock::time_point when;
};

// Registers the callback (P2K_Init) and remembers which thread is ours.
void Session_Start(const CorvaneLibrary& library);
// Waits until the phone has been connected (the callback's 1), for at most
// `waitSeconds`, telling the user on stderr. Throws ToolError (NoPhone) when
// none came, (Interrupted) on Ctrl-C.
void Session_WaitForPhone(const CorvaneLibrary& library, double waitSeconds);
// How many times the phone has been told connected since the start. A wait
// for the phone's return that reads this before it sends the phone away
// sees the return even when another thread takes the events (corvane serve
// follows them for its page).
uint64_t Session_ConnectsTold();
// Waits until the phone has been told connected more than `told` times, for
// at most `waitSeconds`, taking no events. Throws as Session_WaitForPhone.
void Session_WaitForConnectAfter(uint64_t told, double waitSeconds);
// The next event after those already taken, waiting at most `timeout`; none
// on time-out or Ctrl-C.
std::optional<LinkEvent> Session_NextEvent(std::chrono::milliseconds timeout);
// The last status the callback told: true once it said 1 and has not said 0
// since.
bool Session_PhoneConnected();
// When on, the wait for the phone prints every event it takes on stderr (an
// interactive session shows the phone coming and going).
void Session_EchoEvents(bool on);
// "phone connected" or "phone disconnected".
std::string Session_EventText(const LinkEvent& event);
