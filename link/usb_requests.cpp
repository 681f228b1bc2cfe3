#include "link/usb_requests.h"

#include <algorithm>
#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "link/capture_writer.h"

namespace {

// Requests run one at a time. The watcher's string request and the
// application's control requests can meet (a transaction still running on a
// phone that has gone while the watcher searches again, or P2K_SendCMD during
// a search), so a request waits until the records are free. Every holder lets
// go within its own time-out and the settling of its cancel.
//
// A request given up and cancelled may still complete afterwards, into its
// overlapped record and its output area (Windows completes a cancelled request
// when the driver lets go of it, not when CancelIo returns). Such a request is
// waited for, a little; one that has still not completed keeps its record
// (parked, IoRecord::strayEvent) until it does, and later requests use another
// record, so that neither a late completion lands under a newer request nor a
// request the driver never lets go of stops the link (discovery included).
// Only when every record is parked do requests fail, without touching the
// driver, until one of the parked requests completes.

void LockIoRecords() {
    uint32_t expected = 0;
    while (!libState.ioRecordInUse.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                                         std::memory_order_relaxed)) {
        expected = 0;
        Platform_Sleep(1);
    }
}

void UnlockIoRecords() { libState.ioRecordInUse.store(0, std::memory_order_release); }

// Parked records whose requests have completed since serve again.
void ReclaimSettledRecords() {
    for (IoRecord& record : libState.ioRecords) {
        if (record.strayEvent == PLATFORM_NO_HANDLE) continue;
        if (Platform_WaitForEvent(record.strayEvent, 0) != PLATFORM_WAIT_SIGNALLED) continue;
        Platform_CloseHandle(record.strayEvent);
        record.strayEvent = PLATFORM_NO_HANDLE;
    }
}

// Takes the records and picks the first free one for the request (the first
// record, unless a cancelled request still holds it). False, with nothing
// held, when every record is parked.
bool AcquireIoRecord() {
    LockIoRecords();
    ReclaimSettledRecords();
    for (uint32_t index = 0; index < IO_RECORD_COUNT; ++index) {
        if (libState.ioRecords[index].strayEvent != PLATFORM_NO_HANDLE) continue;
        libState.ioRecordIndex = index;
        return true;
    }
    UnlockIoRecords();
    return false;
}

void ReleaseIoRecord() { UnlockIoRecords(); }

IoRecord& CurrentRecord() { return libState.ioRecords[libState.ioRecordIndex]; }

// Cancels a request given up in its wait or its completion status and, if the
// system had taken it (`taken`), gives it CANCEL_SETTLE_TIMEOUT_MS to complete
// before its record serves another request; one still out then parks the
// record. A request the system refused outright has nothing more to write.
// Always -1.
int32_t GiveUpRequest(PlatformHandle handle, PlatformHandle event, bool taken) {
    Platform_CancelIo(handle);
    if (taken && Platform_WaitForEvent(event, CANCEL_SETTLE_TIMEOUT_MS) != PLATFORM_WAIT_SIGNALLED) {
        CurrentRecord().strayEvent = event;
        return -1;
    }
    Platform_CloseHandle(event);
    return -1;
}

struct RequestShape {
    uint32_t controlCode;
    const void* input;
    uint32_t inputLength;
    uint32_t outputSize;      // offered in the record's output area
    uint32_t* bytesReturned;  // the bytes-returned argument of DeviceIoControl
    uint32_t* count;          // where the completion count goes
    uint32_t timeoutMs;
};

// The timed wait and the completion status: how the request ended, as the
// capture names it (CAPTURE_DONE when it completed with success).
int32_t AwaitCompletion(PlatformHandle handle, const RequestShape& shape, PlatformHandle event) {
    switch (Platform_WaitForEvent(event, shape.timeoutMs)) {
        case PLATFORM_WAIT_SIGNALLED:
            break;
        case PLATFORM_WAIT_TIMEOUT:
            return CAPTURE_TIMED_OUT;
        default:
            return CAPTURE_CANCELLED;
    }
    return Platform_GetOverlappedResult(handle, &CurrentRecord().overlapped, shape.count) ? CAPTURE_DONE
                                                                                         : CAPTURE_FAILED;
}

// The common course in the current record: event, request, timed wait,
// completion status, and on success `finish`, which takes the output from the
// record's area while the record is still the request's. On -1 the request has
// been cancelled where needed and the event closed (or kept with the parked
// record, GiveUpRequest).
template <typename Finish>
int32_t RunRequest(PlatformHandle handle, const RequestShape& shape, Finish finish) {
    IoRecord& record = CurrentRecord();
    const PlatformHandle event = Platform_CreateEvent();
    if (event == PLATFORM_NO_HANDLE) return -1;
    record.overlapped.event = event;
    if (!Platform_ResetEvent(event)) {
        Platform_CloseHandle(event);
        return -1;
    }
    Capture_Submitted(shape.controlCode, shape.input, shape.inputLength);
    // The outcome is learnt from the wait and the completion status alone; the
    // call's own result says only whether the system took the request.
    const bool completedAtOnce = Platform_DeviceIoControl(
        handle, shape.controlCode, shape.input, shape.inputLength, record.output, shape.outputSize,
        shape.bytesReturned, &record.overlapped);
    const bool taken = completedAtOnce || Platform_GetLastError() == PLATFORM_ERROR_IO_PENDING;
    const int32_t outcome = AwaitCompletion(handle, shape, event);
    Capture_Ended(outcome, record.output, outcome == CAPTURE_DONE ? *shape.count : 0);
    if (outcome != CAPTURE_DONE) return GiveUpRequest(handle, event, taken);
    const int32_t result = finish(record.output);
    Platform_CloseHandle(event);
    return result;
}

// RunRequest with the records held for its whole course.
template <typename Finish>
int32_t RunExclusiveRequest(PlatformHandle handle, const RequestShape& shape, Finish finish) {
    if (!AcquireIoRecord()) return -1;
    const int32_t result = RunRequest(handle, shape, finish);
    ReleaseIoRecord();
    return result;
}

}  // namespace

int32_t Usb_ControlOut(PlatformHandle handle, const uint8_t* request, uint32_t* lengthInOut) {
    const RequestShape shape{IOCTL_P2K_CONTROL, request, *lengthInOut, CONTROL_OUT_OUTPUT_SIZE,
                             nullptr, lengthInOut, CONTROL_OUT_TIMEOUT_MS};
    // The driver's output is not read.
    return RunExclusiveRequest(handle, shape, [](const uint8_t*) { return 0; });
}

int32_t Usb_ControlIn(PlatformHandle handle, uint8_t* requestAndReply, uint32_t* lengthOut,
                      uint32_t capacity) {
    const RequestShape shape{IOCTL_P2K_CONTROL, requestAndReply, CONTROL_IN_INPUT_LENGTH, IO_OUTPUT_SIZE,
                             nullptr, lengthOut, CONTROL_IN_TIMEOUT_MS};
    return RunExclusiveRequest(handle, shape, [&](const uint8_t* output) {
        const uint32_t count = *lengthOut;
        // Fewer bytes than the prefix: no reply. More than the output area holds is
        // a count no driver can honestly report; refuse it rather than trust it.
        if (count < DRIVER_PREFIX_SIZE || count > IO_OUTPUT_SIZE) return -1;
        const uint32_t replyLength = count - DRIVER_PREFIX_SIZE;
        *lengthOut = replyLength;
        // A reply longer than the caller's area (a poll answered with a long reply)
        // is cut at the area's end.
        std::memcpy(requestAndReply, output + DRIVER_PREFIX_SIZE, std::min(replyLength, capacity));
        return 0;
    });
}

int32_t Usb_ReadInterfaceString(PlatformHandle handle, uint32_t selector, uint8_t* buffer,
                                uint32_t* characters) {
    // Stored as a 32-bit value; its first two bytes, the low 16 bits in
    // little-endian order, are sent.
    libState.stringSelector = selector;
    PutLittle16(reinterpret_cast<uint8_t*>(&libState.stringSelector), selector);
    const RequestShape shape{IOCTL_P2K_INTERFACE_STRING, &libState.stringSelector, STRING_INPUT_LENGTH,
                             STRING_OUTPUT_SIZE, &libState.stringLength, &libState.stringLength,
                             STRING_TIMEOUT_MS};
    // The driver writes into the record's area, not into `buffer`, which a
    // late completion must not reach; what it returned is copied over. The
    // area is cleared first so that no earlier output stands in for units the
    // driver claims but did not write.
    if (!AcquireIoRecord()) return -1;
    std::memset(CurrentRecord().output, 0, STRING_OUTPUT_SIZE);
    const int32_t result = RunRequest(handle, shape, [&](const uint8_t* output) {
        if (libState.stringLength < 4) return -1;
        const uint32_t returned = std::min(libState.stringLength, STRING_OUTPUT_SIZE);
        std::memcpy(buffer, output, returned);
        // Narrow in place: unit i (at byte 4 + 2i) is read before byte i is
        // written, since 4 + 2i is always ahead of i. Only units the driver
        // really returned are narrowed, whatever count it claims.
        const uint32_t unitsReturned = (returned - 4) / 2;
        const uint32_t units = std::min(GetLittle32(buffer), unitsReturned);
        for (uint32_t i = 0; i < units; ++i) buffer[i] = buffer[4 + 2 * i];
        if (characters != nullptr) *characters = units;
        return 0;
    });
    ReleaseIoRecord();
    return result;
}

void Usb_SettleStrayRequest() {
    LockIoRecords();
    ReclaimSettledRecords();
    UnlockIoRecords();
}
