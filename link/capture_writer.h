// The capture of driver requests. When the environment variable CORVANE_CAPTURE
// names a file, every request to the phone maker's driver is appended to it as
// pcapng in Linux's usbmon link type (LINKTYPE_USB_LINUX_MMAPPED, 220), so that
// Wireshark, tshark and other pcap tools read it as a USB capture made with
// usbmon: a submission record ('S') before the request goes to the driver and a
// completion record ('C') when it ends, each with its time stamp.
//
// The control requests appear as the control transfers they are (setup block,
// data stage both ways). The interface-string request appears as the standard
// request that reads a string descriptor, with the units the driver returned
// as the descriptor.
//
// Requests run one at a time (they hold ioRecordInUse), so the capture needs no
// lock of its own. Without the variable the only cost is one test of a word.
#pragma once

#include <cstdint>

#include "core/library_state.h"

enum CaptureMode : uint32_t {
    CAPTURE_UNDECIDED = 0,  // the environment has not been looked at yet
    CAPTURE_OFF = 1,
    CAPTURE_ON = 2,
};

constexpr const char* CAPTURE_VARIABLE = "CORVANE_CAPTURE";

// How a request ended, as the status of a usbmon record (a negated Linux errno).
constexpr int32_t CAPTURE_DONE = 0;
constexpr int32_t CAPTURE_FAILED = -32;      // -EPIPE: the driver reported failure
constexpr int32_t CAPTURE_CANCELLED = -104;  // -ECONNRESET: the wait failed; cancelled
constexpr int32_t CAPTURE_TIMED_OUT = -110;  // -ETIMEDOUT: no completion in time; cancelled
constexpr int32_t CAPTURE_IN_PROGRESS = -115;  // -EINPROGRESS: a submission

// Records a request as it goes to the driver.
void Capture_RequestSubmitted(uint32_t controlCode, const void* input, uint32_t inputLength);
// Records its end: on CAPTURE_DONE, `count` bytes of driver output at `output`.
void Capture_RequestEnded(int32_t status, const uint8_t* output, uint32_t count);

inline void Capture_Submitted(uint32_t controlCode, const void* input, uint32_t inputLength) {
    if (libState.capture.mode != CAPTURE_OFF) Capture_RequestSubmitted(controlCode, input, inputLength);
}

inline void Capture_Ended(int32_t status, const uint8_t* output, uint32_t count) {
    if (libState.capture.mode == CAPTURE_ON) Capture_RequestEnded(status, output, count);
}
