// The three requests to the phone maker's driver on the phone's command
// interface. Each creates its own event, makes one overlapped request on a
// record of libState.ioRecords, waits at most its time-out and closes the event.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t IOCTL_P2K_CONTROL = 0x80002014u;
constexpr uint32_t IOCTL_P2K_INTERFACE_STRING = 0x80002010u;

constexpr uint32_t CONTROL_OUT_OUTPUT_SIZE = 5;
constexpr uint32_t CONTROL_IN_INPUT_LENGTH = 9;
constexpr uint32_t STRING_INPUT_LENGTH = 2;
constexpr uint32_t STRING_OUTPUT_SIZE = 261;

constexpr uint32_t CONTROL_OUT_TIMEOUT_MS = 10000;
constexpr uint32_t CONTROL_IN_TIMEOUT_MS = 40000;
constexpr uint32_t STRING_TIMEOUT_MS = 5000;
// How long a cancelled request is given to complete before its call returns.
constexpr uint32_t CANCEL_SETTLE_TIMEOUT_MS = 1000;

// A control transfer from host to device: *lengthInOut bytes of `request` go to
// the driver. 0 when the driver completed it, -1 otherwise.
int32_t Usb_ControlOut(PlatformHandle handle, const uint8_t* request, uint32_t* lengthInOut);

// A control transfer from device to host: the first 9 bytes of requestAndReply
// go to the driver; on 0 the reply stands at the start of requestAndReply and
// *lengthOut holds its length. At most `capacity` bytes are written there.
int32_t Usb_ControlIn(PlatformHandle handle, uint8_t* requestAndReply, uint32_t* lengthOut,
                      uint32_t capacity);

// Reads the interface string into `buffer` (261 bytes), narrowed in place to
// 8-bit characters. 0 or -1. On 0, *characters (when given) holds the number of
// characters narrowed: only those stand at the start of the buffer.
int32_t Usb_ReadInterfaceString(PlatformHandle handle, uint32_t selector, uint8_t* buffer,
                                uint32_t* characters = nullptr);

// Lets go of the cancelled requests that have completed since they were given
// up: closes their events and frees their parked records. Any request does
// this on its way in; this is for when none follows, as at the end of a test run.
void Usb_SettleStrayRequest();
