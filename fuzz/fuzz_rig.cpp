#include "fuzz/fuzz_rig.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "link/handle_use.h"
#include "link/usb_requests.h"
#include "watcher/watcher.h"

namespace {

constexpr uint32_t DELAY_UNIT_MS = 2;
constexpr uint32_t MAX_DRIVER_OUTPUT = IO_OUTPUT_SIZE + 1;
constexpr uint32_t MAX_TRANSFER = 4200;
constexpr uint32_t FAST_POLLS = 8;
constexpr uint32_t SLOW_POLL_MS = 2500;

bool IsPoll(const vpc::DriverRequest& r) {
    return r.controlCode == IOCTL_P2K_CONTROL && r.input.size() >= 2 && r.input[0] == 0xC1 && r.input[1] == 0x00;
}

bool IsSend(const vpc::DriverRequest& r) {
    return r.controlCode == IOCTL_P2K_CONTROL && !r.input.empty() && (r.input[0] & 0x80) == 0;
}

// The freedom the protocol gives a phone, from one byte of the input: bit 0
// ignored bits set, bit 1 acknowledgements without data, bit 2 one-byte
// failures (their value from bits 6-7), bit 3 short reads (slack from bits 4-5).
PhoneFreedom DrawFreedom(uint8_t bits) {
    static constexpr uint8_t kFailureStatuses[] = {0x00, 0x01, 0x7F, 0xFF};
    PhoneFreedom freedom;
    freedom.ignoredBits = (bits & 1) != 0;
    freedom.acknowledgeWithoutData = (bits & 2) != 0;
    if (bits & 4) freedom.failureStatus = kFailureStatuses[bits >> 6];
    if (bits & 8) freedom.readSlack = static_cast<uint16_t>(1 + 17 * ((bits >> 4) & 3));
    return freedom;
}

}  // namespace

void FuzzFail(const char* format, ...) {
    std::fprintf(stderr, "invariant broken: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    std::abort();
}

GuardedArea::GuardedArea(size_t size, uint8_t fill)
    : size_(size), fill_(fill), block_(new uint8_t[size + 2 * kGuard]) {
    std::memset(block_.get(), kGuardByte, size + 2 * kGuard);
    std::memset(block_.get() + kGuard, fill, size);
}

bool GuardedArea::guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i)
        if (block_[i] != kGuardByte || block_[kGuard + size_ + i] != kGuardByte) return false;
    return true;
}

bool GuardedArea::unchangedFrom(size_t from) const {
    for (size_t i = from; i < size_; ++i)
        if (block_[kGuard + i] != fill_) return false;
    return true;
}

uint32_t GuardedArea::word() const {
    uint32_t value = 0;
    std::memcpy(&value, block_.get() + kGuard, std::min<size_t>(sizeof value, size_));
    return value;
}

FuzzRig::FuzzRig(FuzzInput& input, PhoneLayout layout) : input_(input) {
    LibraryState_ResetForTests();
    rig_ = std::make_unique<PhoneRig>(vpc::PcOptions{.recordCalls = false}, std::move(layout));
    pc().setCallObserver([this](const vpc::CallRecord& call) {
        budget_.observe(call);
        if (call.code == IOCTL_P2K_CONTROL && std::string_view(call.name) == "DeviceIoControl" && !call.data.empty() &&
            (call.data[0] & 0x80) == 0)
            ++sends_;
    });
    phone().setReplyHook([this](std::vector<uint8_t>& transfer, uint32_t& delayMs, bool& drop) {
        spoilReply(transfer, delayMs, drop);
    });
    // The phone leaves long after any transaction that acknowledged a restart
    // or the flash mode has ended: a gone phone fails every poll at once, and
    // forty thousand of them would only slow the fuzzer down. Phones that go
    // while the library polls are the fault campaign's business.
    phone().setTimings({.goAwayMs = 2 * DELAY_UNIT_MS * 0xFFFF});
    phone().setFreedom(DrawFreedom(input_.byte()));
    scriptInterfaces();
}

FuzzRig::~FuzzRig() {
    // Whatever the script did to the driver and the replies, the library's own
    // calls and requests keep to the protocol.
    rig_->pc.stopThreads();
    for (const auto& list : {rig_->pc.violations(), rig_->phone.violations()})
        FUZZ_CHECK(list.empty(), "off the protocol: %s", list.empty() ? "" : list.front().c_str());
    rig_.reset();
    LibraryState_ResetForTests();
}

void FuzzRig::scriptInterfaces() {
    for (const std::string& path : pc().interfacePaths(vpc::VirtualPc::kPhoneInterfaceClass))
        pc().setDriverScript(path, [this](const vpc::DriverRequest& r) { return driverAction(r); });
}

std::optional<vpc::DriverAction> FuzzRig::driverAction(const vpc::DriverRequest& request) {
    if (IsSend(request)) pollsSinceSend_ = 0;
    const bool poll = IsPoll(request);
    if (poll) ++pollsSinceSend_;
    vpc::DriverAction action;
    // A phone that keeps saying "nothing yet" meets a slow driver: each further
    // poll completes late (well within its time-out), so that the polling budget
    // runs out in a few dozen polls instead of forty thousand.
    if (poll && pollsSinceSend_ > FAST_POLLS) action.delayMs = SLOW_POLL_MS;
    switch (input_.pick(DRIVER_OPS)) {
        case DRIVER_FAIL: action.kind = vpc::DriverAction::Fail; break;
        case DRIVER_NEVER: action.kind = vpc::DriverAction::NeverComplete; break;
        case DRIVER_DELAY: action.delayMs = DELAY_UNIT_MS * input_.word(); break;
        case DRIVER_COUNT: action.reportCount = input_.word(); break;
        case DRIVER_RAW: action.rawOutput = input_.bytes(input_.word() % MAX_DRIVER_OUTPUT); break;
        default: break;
    }
    return action;
}

void FuzzRig::spoilReply(std::vector<uint8_t>& transfer, uint32_t& delayMs, bool& drop) {
    switch (input_.pick(REPLY_OPS)) {
        case REPLY_DROP: drop = true; break;
        case REPLY_DELAY: delayMs = DELAY_UNIT_MS * input_.word(); break;
        case REPLY_POKE: {
            const int pokes = input_.byte() % 8 + 1;
            for (int i = 0; i < pokes; ++i) {
                const uint16_t at = input_.word();
                const uint8_t value = input_.byte();
                if (!transfer.empty()) transfer[at % transfer.size()] = value;
            }
            break;
        }
        case REPLY_RESIZE: transfer.resize(input_.word() % MAX_TRANSFER, 0); break;
        case REPLY_REPLACE: transfer = input_.bytes(input_.word() % MAX_TRANSFER); break;
        default: break;
    }
}

void FuzzRig::openPhone() {
    const std::string path = commandPath();
    const PlatformHandle handle =
        Platform_CreateFile(path.c_str(), PLATFORM_GENERIC_READ | PLATFORM_GENERIC_WRITE,
                            PLATFORM_FILE_SHARE_READ | PLATFORM_FILE_SHARE_WRITE, PLATFORM_OPEN_EXISTING, 0, 0);
    FUZZ_CHECK(handle != PLATFORM_NO_HANDLE, "the phone's command interface did not open");
    libState.linkStatus = 1;
    libState.deviceHandle = handle;
}

void FuzzRig::closePhone() {
    const PlatformHandle handle = libState.deviceHandle;
    libState.deviceHandle = PLATFORM_NO_HANDLE;
    libState.linkStatus = 0;
    if (handle != PLATFORM_NO_HANDLE) Link_RetireHandle(handle);
    if (PlatformInterfaceDetail* record = libState.phoneRecord) {
        libState.phoneRecord = nullptr;
        Platform_GlobalFree(record);
    }
}

void FuzzRig::rediscover() {
    closePhone();
    Watch_FindPhone();
    const int32_t link = libState.linkStatus;
    FUZZ_CHECK(link == 0 || link == 1, "linkStatus %d", link);
    if (link == 1) {
        FUZZ_CHECK(pc().isOpen(libState.deviceHandle), "discovery published a handle that is not open");
        FUZZ_CHECK(libState.phoneRecord != nullptr, "discovery published no record");
    }
    scriptInterfaces();
}

void FuzzRig::phoneEvent(PhoneEvent event) {
    switch (event) {
        case EVENT_WAIT: pc().advance(input_.word()); break;
        case EVENT_UNPLUG: phone().setMode(PhoneMode::Off); break;
        case EVENT_PLUG: phone().setMode(PhoneMode::Command); break;
        case EVENT_REDISCOVER: rediscover(); break;
        default: break;
    }
    scriptInterfaces();
}

void FuzzRig::checkRequests() {
    FUZZ_CHECK(budget_.overruns() == 0, "%s", budget_.firstOverrun().c_str());
}

void FuzzRig::checkNothingLeft() {
    checkRequests();
    // The driver may still hold a request the library gave up on; let it end.
    pc().advance(static_cast<uint32_t>(DELAY_UNIT_MS * 0xFFFF + 1));
    Usb_SettleStrayRequest();
    FUZZ_CHECK(pc().openHandleCount() == 0, "%zu handles left open (events %zu)", pc().openHandleCount(),
               pc().openHandleCount(vpc::HandleKind::Event));
    FUZZ_CHECK(pc().liveRecordCount() == 0, "%zu interface records left", pc().liveRecordCount());
    FUZZ_CHECK(pc().badFrees() == 0, "a record freed twice or never allocated");
    FUZZ_CHECK(pc().badBuffers() == 0, "a record passed with a wrong size");
    FUZZ_CHECK(libState.ioRecordInUse.load() == 0, "the request record is still held");
}
