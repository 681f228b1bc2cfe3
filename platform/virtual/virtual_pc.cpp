// The virtual PC's lifetime: the PC a process's platform calls go to, and its threads' binding.
#include "platform/virtual/pc_internals.h"

namespace vpc {

namespace pc_internals {

// The constructor sets this PC; the destructor clears it only if it still points to that PC.
std::atomic<VirtualPc*> currentPc{nullptr};
thread_local uint32_t tlsLastError = 0;
thread_local ThreadBinding tlsThread;
// Nesting depth of platform calls on this thread; InPlatformCall is true while it is above zero.
thread_local int tlsCallDepth = 0;

}  // namespace pc_internals

bool InPlatformCall() { return tlsCallDepth > 0; }

// ---------------------------------------------------------------------------

const PlatformGuid VirtualPc::kPhoneInterfaceClass = {
    0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}};
const PlatformGuid VirtualPc::kDiskInterfaceClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

VirtualPc::VirtualPc(PcOptions options) : options_(options) {
    realStart_ = std::chrono::steady_clock::now();
    // In Virtual mode the constructing thread becomes thread 0, already started and holding the
    // turn.
    if (options_.mode == ClockMode::Virtual) {
        // The constructing thread takes part in the simulation and holds the turn.
        auto main = std::make_unique<SimThread>();
        main->number = 0;
        main->started = true;
        runner_ = main.get();
        tlsThread = {this, main.get()};
        threads_.push_back(std::move(main));
    }
    currentPc.store(this);
}

VirtualPc::~VirtualPc() {
    stopThreads();
    VirtualPc* expected = this;
    // Leaves current() alone if a newer PC has replaced this one.
    currentPc.compare_exchange_strong(expected, nullptr);
    if (tlsThread.pc == this) tlsThread = {};
    // Record blocks still live when the PC ends are freed here.
    for (auto& [block, size] : liveRecords_) std::free(block);
}

VirtualPc* VirtualPc::current() { return currentPc.load(); }

VirtualPc::SimThread* VirtualPc::self() {
    return tlsThread.pc == this ? static_cast<SimThread*>(tlsThread.thread) : nullptr;
}

int VirtualPc::currentThreadNumber() {
    SimThread* me = self();
    // -1 on any thread not bound to this PC.
    return me ? me->number : -1;
}

}  // namespace vpc
