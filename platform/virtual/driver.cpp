// The phone maker's driver on the virtual PC: events, device I/O control, overlapped requests.
#include "platform/virtual/pc_internals.h"

namespace vpc {

namespace {

// The setup block at the head of a control request's input (at least 8 bytes).
ControlSetup SetupOf(const std::vector<uint8_t>& input) {
    // Reads the setup fields little-endian from the first 8 bytes, so bytes 0x34, 0x12 at
    // positions 2 and 3 give a value of 0x1234. Both callers first check that the input holds at
    // least 8 bytes.
    ControlSetup setup;
    setup.requestType = input[0];
    setup.request = input[1];
    setup.value = static_cast<uint16_t>(input[2] | input[3] << 8);
    setup.index = static_cast<uint16_t>(input[4] | input[5] << 8);
    setup.length = static_cast<uint16_t>(input[6] | input[7] << 8);
    return setup;
}

}  // namespace

// ---------------------------------------------------------------------------
// Events and device I/O control

PlatformHandle VirtualPc::createEvent() {
    CallScope scope(*this, "CreateEvent");
    // The key is empty, so only fault rules with an empty match can fire here. The rule has
    // already set its error as the last error.
    if (consumeFault(FaultPoint::CreateEvent, "")) {
        record({.name = "CreateEvent", .handle = PLATFORM_NO_HANDLE, .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    // A new event starts unsignalled. waitForEvent never clears the flag, so it stays set until
    // resetEvent.
    const PlatformHandle h = newHandle(HandleKind::Event);
    handles_[h]->event = std::make_unique<Event>();
    record({.name = "CreateEvent", .handle = h});
    return h;
}

bool VirtualPc::resetEvent(PlatformHandle event) {
    CallScope scope(*this, "ResetEvent");
    HandleEntry* e = entry(event, HandleKind::Event);
    // The fault is consulted only for a valid event handle, so a bad handle does not use up a
    // rule's count.
    const bool ok = e != nullptr && !consumeFault(FaultPoint::ResetEvent, "");
    if (ok) e->event->signalled = false;
    record({.name = "ResetEvent", .handle = event, .ok = ok});
    return ok;
}

PlatformWaitResult VirtualPc::waitForEvent(PlatformHandle event, uint32_t timeoutMs) {
    CallScope scope(*this, "WaitForEvent");
    // The wait is logged before any check, with its timeout as the code, so failed waits still
    // show in the call log.
    record({.name = "WaitForEvent", .handle = event, .code = timeoutMs});
    checkWait(event, timeoutMs);
    if (entry(event, HandleKind::Event) == nullptr || consumeFault(FaultPoint::WaitForEvent, ""))
        return PLATFORM_WAIT_FAILED;
    // 0xFFFFFFFF means wait forever. Otherwise the deadline is relative to virtual time: at time
    // 1000 with a timeout of 250, the deadline is 1250.
    const uint64_t deadline = timeoutMs == 0xFFFFFFFFu ? kNever : nowLocked() + timeoutMs;
    const bool signalled = waitUntil(
        scope.lock,
        [this, event] {
            // The handle is looked up again on each check because it may be closed during the
            // wait. A closed event counts as unsignalled, so the wait runs on to its deadline.
            HandleEntry* e = entry(event, HandleKind::Event);
            return e != nullptr && e->event->signalled;
        },
        deadline);
    return signalled ? PLATFORM_WAIT_SIGNALLED : PLATFORM_WAIT_TIMEOUT;
}

bool VirtualPc::closeHandle(PlatformHandle handle) {
    CallScope scope(*this, "CloseHandle");
    HandleEntry* e = entry(handle);
    record({.name = "CloseHandle", .handle = handle, .ok = e != nullptr});
    // noteClose sees every close attempt, including those on unknown handles.
    noteClose(handle);
    if (e == nullptr) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    requestTimeouts_.erase(handle);
    drainingEvents_.erase(handle);
    // Clearing the holder lets createFile open the port again, since it refuses a port that still
    // has a holder.
    if (e->kind == HandleKind::SerialPort)
        for (auto& p : ports_)
            if (p->holder == handle) p->holder = 0;
    // This destroys the entry and its event. Requests still naming this event later find nothing
    // to signal in completeRequest.
    handles_.erase(handle);
    return true;
}

DriverAction VirtualPc::chooseAction(const DriverRequest& request, Interface& iface) {
    // The interface's script decides first. If it returns nothing, the earliest queued action
    // whose code is 0 (any code) or this request's code is used and removed, so each queued action
    // serves one request. With neither, the default action applies.
    if (iface.script) {
        if (std::optional<DriverAction> a = iface.script(request)) return *a;
    }
    for (auto it = queuedActions_.begin(); it != queuedActions_.end(); ++it) {
        if (it->first == 0 || it->first == request.controlCode) {
            DriverAction a = it->second;
            queuedActions_.erase(it);
            return a;
        }
    }
    return {};
}

bool VirtualPc::deviceIoControl(PlatformHandle device, uint32_t code, const void* input,
                                uint32_t inputLength, void* output, uint32_t outputSize,
                                uint32_t* bytesReturned, PlatformOverlapped* overlapped) {
    CallScope scope(*this, "DeviceIoControl");
    const auto* in = static_cast<const uint8_t*>(input);
    // A null input yields empty bytes whatever inputLength says.
    std::vector<uint8_t> inputBytes(in, in + (in ? inputLength : 0));
    record({.name = "DeviceIoControl", .handle = device, .code = code, .arg2 = outputSize,
            .data = inputBytes});
    checkDriverRequest(code, in, inputLength, output, outputSize, bytesReturned, overlapped);
    HandleEntry* e = entry(device);
    // Only phone-interface and disk handles take I/O control. Events and serial ports are refused
    // as invalid handles.
    if (e == nullptr || (e->kind != HandleKind::PhoneInterface && e->kind != HandleKind::Disk)) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Interface* iface = nullptr;
    // If several match, the last present interface with the handle's instance is used. If the
    // device was removed after the open, iface stays null.
    for (auto& i : interfaces_)
        if (i->instance == e->instance && i->present) iface = i.get();

    if (e->kind == HandleKind::Disk) {
        // SCSI pass-through, synchronous.
        if (iface == nullptr || code != PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT ||
            inputLength < sizeof(PlatformScsiPassThroughDirect)) {
            // A missing interface reports a disconnected device. A wrong code or a short input
            // reports an invalid parameter.
            setLastError(iface ? ERROR_INVALID_PARAMETER : ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        // The whole input is logged, including bytes past the structure, for scsiRequestsTo.
        iface->scsiLog.push_back(inputBytes);
        PlatformScsiPassThroughDirect block;
        std::memcpy(&block, in, sizeof block);
        // At most 16 bytes of the command block are passed, whatever cdbLength claims.
        if (iface->disk) iface->disk->scsiCommand(block.cdb, std::min<size_t>(block.cdbLength, 16));
        block.scsiStatus = 0;
        if (output && outputSize >= sizeof block) std::memcpy(output, &block, sizeof block);
        if (bytesReturned) *bytesReturned = sizeof block;
        return true;
    }

    // The record is owned by pending_ and keyed by id. The reference p stays valid across map
    // changes until the entry is erased.
    auto pending = std::make_unique<Pending>();
    pending->id = nextPendingId_++;
    pending->handle = device;
    pending->instance = e->instance;
    pending->thread = self();
    pending->code = code;
    pending->input = inputBytes;
    pending->output = output;
    pending->outputSize = outputSize;
    pending->overlapped = overlapped;
    pending->event = overlapped ? overlapped->event : 0;
    // The overlapped block reads as pending until completeRequest writes the final status, which
    // is what getOverlappedResult checks.
    if (overlapped) {
        overlapped->internal = STATUS_PENDING;
        overlapped->internalHigh = 0;
    }
    Pending& p = *pending;
    pending_[p.id] = std::move(pending);
    const uint64_t id = p.id;

    if (iface == nullptr) {
        // With no device present, the request fails at once. Completing it still writes the
        // failure into the overlapped block and signals its event before the record is dropped.
        completeRequest(p, STATUS_UNSUCCESSFUL, {}, 0);
        pending_.erase(id);
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    DriverRequest request{device, iface->path, code, inputBytes, outputSize};
    p.action = chooseAction(request, *iface);
    // The request stays in pending_ with async set, and only cancelIo can end it. The call returns
    // false with ERROR_IO_PENDING, as overlapped I/O does.
    if (p.action.kind == DriverAction::NeverComplete) {
        p.async = true;
        setLastError(ERROR_IO_PENDING);
        return false;
    }
    if (p.action.delayMs > 0) {
        p.async = true;
        // Performed once the delay passes. For example, a 50 ms delay at time 1000 is due at 1050.
        // timerOrder_ keeps timers that fall due together in the order they were added.
        timers_.push_back({nowLocked() + p.action.delayMs, timerOrder_++, [this, id] { performRequest(id); }});
        setLastError(ERROR_IO_PENDING);
        return false;
    }
    // Because async is false, dropIfAsync leaves the record in place. That lets this call read the
    // outcome and then erase it itself.
    performRequest(id);
    // Completed at once: the record tells the outcome as well.
    const bool success = p.completed && p.status == 0;
    if (success && bytesReturned) *bytesReturned = p.count;
    pending_.erase(id);
    // Any failure status from an immediate completion surfaces as a general failure.
    if (!success) setLastError(ERROR_GEN_FAILURE);
    return success;
}

void VirtualPc::performRequest(uint64_t id) {
    auto it = pending_.find(id);
    // Does nothing when the record is gone or already completed, for example when a timer fires
    // after cancelIo completed the request.
    if (it == pending_.end() || it->second->completed) return;
    Pending& p = *it->second;
    Interface* iface = nullptr;
    for (auto& i : interfaces_)
        if (i->instance == p.instance && i->present) iface = i.get();
    // The device may have been removed since the call. A removed device and a scripted Fail both
    // complete as unsuccessful.
    if (iface == nullptr || p.action.kind == DriverAction::Fail) {
        completeRequest(p, STATUS_UNSUCCESSFUL, {}, 0);
        dropIfAsync(id);
        return;
    }
    std::vector<uint8_t> out;
    bool ok = true;
    if (p.code == IOCTL_CONTROL && p.input.size() >= 8 && iface->function != nullptr) {
        const ControlSetup setup = SetupOf(p.input);
        // Bit 0x80 of the request type marks a device-to-host transfer, as in USB.
        if (setup.requestType & 0x80) {
            std::vector<uint8_t> reply;
            ok = iface->function->controlIn(setup, reply);
            // The reply is cut to the setup's length. An 18-byte reply with a length of 255 gives
            // output bytes 12 00 00 00 followed by the 18 reply bytes, 22 in all.
            if (reply.size() > setup.length) reply.resize(setup.length);
            const uint32_t n = static_cast<uint32_t>(reply.size());
            // The driver's prefix: the reply's length, little-endian.
            out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
            out.insert(out.end(), reply.begin(), reply.end());
        } else {
            // Data follows the 8-byte setup. At most the setup's length is passed, and never past
            // the input's end: with 10 input bytes and a length of 6, 2 bytes are passed.
            const size_t available = p.input.size() - 8;
            const size_t length = std::min<size_t>(setup.length, available);
            ok = iface->function->controlOut(setup, p.input.data() + 8, length);
        }
    } else if (p.code == IOCTL_STRING && p.input.size() >= 2) {
        // Output is a 32-bit little-endian count of UTF-16 units, then the units low byte first.
        // The string "AB" gives 02 00 00 00 41 00 42 00. The input is only checked for length, not
        // read.
        const uint32_t n = static_cast<uint32_t>(iface->string.size());
        out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
               static_cast<uint8_t>(n >> 24)};
        for (char16_t unit : iface->string) {
            out.push_back(static_cast<uint8_t>(unit));
            out.push_back(static_cast<uint8_t>(unit >> 8));
        }
    } else {
        ok = false;
    }
    // A scripted raw output replaces the built bytes but leaves ok as it was.
    if (p.action.rawOutput) out = *p.action.rawOutput;
    if (out.size() > p.outputSize) out.resize(p.outputSize);
    uint32_t count = static_cast<uint32_t>(out.size());
    // A scripted count can exceed the bytes actually written. tellDelivered guards against that
    // case.
    if (p.action.reportCount) count = *p.action.reportCount;
    completeRequest(p, ok ? 0 : STATUS_UNSUCCESSFUL, out, count);
    tellDelivered(p, *iface, ok, out, count);
    dropIfAsync(id);
}

// A device sees what its control-in reply became on the way: the bytes after
// the driver's prefix, as far as the completion count covers them.
void VirtualPc::tellDelivered(const Pending& p, Interface& iface, bool ok, const std::vector<uint8_t>& out,
                             uint32_t count) {
    // Only control-in requests to a USB function are told.
    if (p.code != IOCTL_CONTROL || iface.function == nullptr || p.input.size() < 8) return;
    if (p.cancelled) return;  // the library gave up on it: what it brings is no reply of its own
    if ((p.input[0] & 0x80) == 0) return;
    const ControlSetup setup = SetupOf(p.input);
    // A failed request, or a count beyond the bytes written, leaves the host
    // with no reply or with bytes the device never sent.
    const bool known = ok && count >= 4 && count <= out.size();
    iface.function->controlInDelivered(setup, known ? out.data() + 4 : nullptr, known ? count - 4 : 0);
}

void VirtualPc::completeRequest(Pending& p, uintptr_t status, const std::vector<uint8_t>& output,
                                uint32_t count) {
    // The first completion wins, so later ones such as a timer after cancellation are ignored.
    if (p.completed) return;
    p.completed = true;
    p.status = status;
    p.count = count;
    // The caller's buffer, saved at call time, is written only on success and never beyond
    // outputSize.
    if (status == 0 && p.output != nullptr && !output.empty())
        std::memcpy(p.output, output.data(), std::min<size_t>(output.size(), p.outputSize));
    if (p.overlapped != nullptr) {
        p.overlapped->internal = status;
        p.overlapped->internalHigh = count;
    }
    // The event is signalled only while its handle is still open.
    if (HandleEntry* ev = entry(p.event, HandleKind::Event)) ev->event->signalled = true;
    changed();
}

// A request that completes after its call returned is waited for by its event
// alone; its record goes. One completing inside its call is dropped by the call.
void VirtualPc::dropIfAsync(uint64_t id) {
    auto it = pending_.find(id);
    // Requests completed inside their own call are not async and are erased by deviceIoControl
    // after it reads them.
    if (it != pending_.end() && it->second->completed && it->second->async) pending_.erase(it);
}

bool VirtualPc::getOverlappedResult(PlatformHandle device, PlatformOverlapped* overlapped,
                                    uint32_t* count) {
    CallScope scope(*this, "GetOverlappedResult");
    bool ok = false;
    // Reads only the overlapped block and never waits; the device handle is only logged. The count
    // is written even for a failed request.
    if (overlapped->internal == STATUS_PENDING) {
        setLastError(ERROR_IO_INCOMPLETE);
    } else {
        if (count) *count = static_cast<uint32_t>(overlapped->internalHigh);
        ok = overlapped->internal == 0;
        if (!ok) setLastError(overlapped->internal == STATUS_CANCELLED ? ERROR_OPERATION_ABORTED
                                                                       : ERROR_GEN_FAILURE);
    }
    record({.name = "GetOverlappedResult", .handle = device,
            .code = static_cast<uint32_t>(overlapped->internalHigh), .ok = ok});
    return ok;
}

bool VirtualPc::cancelIo(PlatformHandle device) {
    CallScope scope(*this, "CancelIo");
    record({.name = "CancelIo", .handle = device});
    noteCancel();
    std::vector<uint64_t> mine;
    for (auto& [id, p] : pending_)
        if (p->handle == device && p->thread == self()) mine.push_back(id);
    for (uint64_t id : mine) {
        drainingEvents_.insert(pending_[id]->event);
        Pending& p = *pending_[id];
        // The request keeps its scripted outcome and is performed when the timer fires. A second
        // cancelIo adds no second timer. Because it is marked cancelled, tellDelivered does not
        // pass its reply to the device.
        if (p.action.completeAfterCancelMs) {
            // The driver lets go of it later, and it completes then.
            if (p.cancelled) continue;
            p.cancelled = true;
            timers_.push_back({nowLocked() + *p.action.completeAfterCancelMs, timerOrder_++,
                               [this, id] { performRequest(id); }});
            continue;
        }
        // Any other request ends at once as cancelled, which getOverlappedResult reports as an
        // aborted operation.
        completeRequest(p, STATUS_CANCELLED, {}, 0);
        dropIfAsync(id);
    }
    // The result reports only whether the handle is open; the cancellation has already happened
    // either way.
    return entry(device) != nullptr;
}

}  // namespace vpc
