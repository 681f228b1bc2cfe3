// Watches every driver request on the phone's interfaces as the virtual PC
// records it and checks that each one ends within its time-out, in virtual
// time: a request begins at its DeviceIoControl and ends when the library
// closes the event it made for it.
//
// Fed by VirtualPc::setCallObserver, so it keeps no log: a fuzz run or a long
// campaign can make hundreds of thousands of requests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "link/usb_requests.h"
#include "platform/virtual/virtual_pc.h"

class RequestBudget {
public:
    // Called for every recorded call (the virtual PC's lock is held).
    void observe(const vpc::CallRecord& call) {
        if (!Named(call, "CreateEvent") && !Named(call, "DeviceIoControl") && !Named(call, "CloseHandle") &&
            !Named(call, "CancelIo") && !Named(call, "WaitForEvent"))
            return;
        Open& open = open_[call.thread];
        // A request given up is cancelled and given time to complete. One that
        // has still not completed then ends its call; its event is closed
        // later, by whichever request takes the record next.
        if (Named(call, "CancelIo")) {
            if (open.started && !open.cancelled) open.timeoutMs += CANCEL_SETTLE_TIMEOUT_MS;
            open.cancelled = true;
            return;
        }
        if (Named(call, "WaitForEvent")) {
            if (open.cancelled && call.handle == open.event && call.code == CANCEL_SETTLE_TIMEOUT_MS)
                open.settledByMs = call.timeMs + CANCEL_SETTLE_TIMEOUT_MS;
            return;
        }
        if (Named(call, "CreateEvent") && call.ok) {
            open = {call.handle, false, 0, 0, false, UINT64_MAX};
        } else if (Named(call, "DeviceIoControl") && call.handle != 0) {
            const uint32_t timeout = TimeoutOf(call);
            if (timeout != 0 && open.event != 0) {
                open.started = true;
                open.startMs = call.timeMs;
                open.timeoutMs = timeout;
                ++requests_;
            }
        } else if (Named(call, "CloseHandle") && call.handle == open.event && open.started) {
            const uint64_t took = std::min(call.timeMs, open.settledByMs) - open.startMs;
            if (took > open.timeoutMs && overruns_++ == 0)
                firstOverrun_ = "a request with time-out " + std::to_string(open.timeoutMs) +
                                " ms took " + std::to_string(took) + " ms";
            if (took > longest_) longest_ = took;
            open = {};
        }
    }

    uint64_t requests() const { return requests_; }
    uint64_t overruns() const { return overruns_; }
    uint64_t longestMs() const { return longest_; }
    const std::string& firstOverrun() const { return firstOverrun_; }

    // The time-out of a request to the phone maker's driver, 0 for any other
    // device request (the disks' synchronous SCSI requests).
    static uint32_t TimeoutOf(const vpc::CallRecord& call) {
        if (call.code == IOCTL_P2K_INTERFACE_STRING) return STRING_TIMEOUT_MS;
        if (call.code != IOCTL_P2K_CONTROL || call.data.empty()) return 0;
        const bool deviceToHost = (call.data[0] & 0x80) != 0;
        return deviceToHost ? CONTROL_IN_TIMEOUT_MS : CONTROL_OUT_TIMEOUT_MS;
    }

private:
    // The name test, lengths first: it runs for every call a campaign makes.
    static bool Named(const vpc::CallRecord& call, std::string_view name) { return std::string_view(call.name) == name; }

    struct Open {
        uint64_t event = 0;
        bool started = false;
        uint64_t startMs = 0;
        uint32_t timeoutMs = 0;
        bool cancelled = false;
        uint64_t settledByMs = UINT64_MAX;  // the end of the wait for a cancelled request
    };
    std::map<int, Open> open_;  // by the virtual PC's thread number
    uint64_t requests_ = 0;
    uint64_t overruns_ = 0;
    uint64_t longest_ = 0;
    std::string firstOverrun_;
};
