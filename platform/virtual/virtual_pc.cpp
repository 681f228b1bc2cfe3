#include "platform/virtual/virtual_pc.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vpc {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

// Windows error and status codes the PC reports.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t ERROR_GEN_FAILURE = 31;
constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_NOACCESS = 998;
constexpr uint32_t ERROR_KEY_DELETED = 1018;
constexpr uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr uint32_t ERROR_INVALID_USER_BUFFER = 1784;
constexpr uintptr_t STATUS_PENDING = 0x103;
constexpr uintptr_t STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr uintptr_t STATUS_CANCELLED = 0xC0000120;
constexpr uint32_t REG_SZ = 1;

constexpr uint32_t IOCTL_CONTROL = 0x80002014u;
constexpr uint32_t IOCTL_STRING = 0x80002010u;

std::atomic<VirtualPc*> currentPc{nullptr};
thread_local uint32_t tlsLastError = 0;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::string PortName(const std::string& path) {
    static const std::string kDevicePrefix = "\\\\.\\";
    if (path.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0) return path.substr(kDevicePrefix.size());
    return path;
}

std::string Parent(const std::string& path) {
    const size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal structures

struct VirtualPc::SimThread {
    int number = 0;
    std::thread thread;
    std::condition_variable_any cv;
    PlatformThreadProc proc = nullptr;
    void* parameter = nullptr;
    bool started = false;
    bool exited = false;
    bool suspended = false;
    // Virtual mode: blocked in a wait, with what ends it.
    bool blocked = false;
    const std::function<bool()>* ready = nullptr;
    uint64_t deadline = kNever;
    // Real mode: inside a platform call (so it takes no step of its own before
    // passing the gate on the way out).
    bool inPlatform = false;
};

namespace {
struct ThreadBinding {
    VirtualPc* pc = nullptr;
    void* thread = nullptr;
};
thread_local ThreadBinding tlsThread;
}  // namespace

struct VirtualPc::Event {
    bool signalled = false;
};

struct VirtualPc::Interface {
    uint64_t instance = 0;
    PlatformGuid cls{};
    std::string path;
    std::u16string string;
    UsbFunction* function = nullptr;
    DiskSink* disk = nullptr;
    DriverScript script;
    bool present = true;
    std::vector<std::vector<uint8_t>> scsiLog;
};

struct VirtualPc::SerialPort {
    std::string name;
    SerialSink* sink = nullptr;
    bool present = true;
    bool heldElsewhere = false;
    PlatformHandle holder = 0;
    std::vector<uint8_t> written;
};

struct VirtualPc::RegKey {
    std::string path;
    std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> values;  // by lower name
    uint64_t generation = 0;
};

struct VirtualPc::Pending {
    uint64_t id = 0;
    PlatformHandle handle = 0;
    uint64_t instance = 0;
    SimThread* thread = nullptr;
    uint32_t code = 0;
    std::vector<uint8_t> input;
    void* output = nullptr;
    uint32_t outputSize = 0;
    PlatformOverlapped* overlapped = nullptr;
    PlatformHandle event = 0;
    DriverAction action;
    bool async = false;  // still pending when its call returned
    bool completed = false;
    uintptr_t status = STATUS_PENDING;
    uint32_t count = 0;
};

struct VirtualPc::HandleEntry {
    HandleKind kind;
    std::unique_ptr<Event> event;
    uint64_t instance = 0;                 // PhoneInterface, Disk
    std::string name;                       // path, port or key (lower case for keys)
    std::vector<uint64_t> setMembers;       // InterfaceSet: interface instances
    SimThread* thread = nullptr;            // Thread
};

// Holds the PC's lock for one platform call; passes the entry checks and, on
// the way out, the pause gate of the PC's threads.
namespace {
thread_local int tlsCallDepth = 0;
}

bool InPlatformCall() { return tlsCallDepth > 0; }

class CallScope {
public:
    explicit CallScope(VirtualPc& pc) : pc_(pc), lock(pc.mutex_) {
        ++tlsCallDepth;
        try {
            pc_.enterCall(lock);
        } catch (...) {
            --tlsCallDepth;
            throw;
        }
    }
    ~CallScope() {
        pc_.leaveCall(lock);
        --tlsCallDepth;
    }
    VirtualPc& pc_;
    VirtualPc::Lock lock;
};

// ---------------------------------------------------------------------------

const PlatformGuid VirtualPc::kPhoneInterfaceClass = {
    0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}};
const PlatformGuid VirtualPc::kDiskInterfaceClass = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

VirtualPc::VirtualPc(PcOptions options) : options_(options) {
    realStart_ = std::chrono::steady_clock::now();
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
    currentPc.compare_exchange_strong(expected, nullptr);
    if (tlsThread.pc == this) tlsThread = {};
    for (auto& [block, size] : liveRecords_) std::free(block);
}

VirtualPc* VirtualPc::current() { return currentPc.load(); }

VirtualPc::SimThread* VirtualPc::self() {
    return tlsThread.pc == this ? static_cast<SimThread*>(tlsThread.thread) : nullptr;
}

int VirtualPc::currentThreadNumber() {
    SimThread* me = self();
    return me ? me->number : -1;
}

// ---------------------------------------------------------------------------
// Time and scheduling

uint64_t VirtualPc::nowLocked() {
    if (options_.mode == ClockMode::Virtual) return now_;
    const auto elapsed = std::chrono::steady_clock::now() - realStart_;
    return static_cast<uint64_t>(std::chrono::duration<double, std::milli>(elapsed).count() *
                                 options_.speed);
}

uint64_t VirtualPc::nowMs() {
    Lock lk(mutex_);
    return nowLocked();
}

uint32_t VirtualPc::tickCount() {
    Lock lk(mutex_);
    return static_cast<uint32_t>(options_.startTick + nowLocked());
}

void VirtualPc::changed() {
    if (options_.mode == ClockMode::Real) realCv_.notify_all();
}

void VirtualPc::schedule(uint32_t delayMs, std::function<void()> action) {
    Lock lk(mutex_);
    timers_.push_back({nowLocked() + delayMs, timerOrder_++, std::move(action)});
    changed();
}

void VirtualPc::exclusively(const std::function<void()>& action) {
    Lock lk(mutex_);
    action();
    changed();
}

void VirtualPc::runDueTimers(Lock&) {
    for (;;) {
        const uint64_t now = nowLocked();
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due > now) continue;
            if (due == timers_.end() || it->due < due->due ||
                (it->due == due->due && it->order < due->order))
                due = it;
        }
        if (due == timers_.end()) return;
        std::function<void()> action = std::move(due->action);
        timers_.erase(due);
        action();
        changed();
    }
}

bool VirtualPc::waitUntil(Lock& lk, const std::function<bool()>& ready, uint64_t deadline) {
    SimThread* me = self();
    if (options_.mode == ClockMode::Virtual) {
        if (me == nullptr) {
            std::fprintf(stderr, "virtual PC: a thread it does not know made a blocking call\n");
            std::abort();
        }
        return waitVirtual(lk, me, ready, deadline);
    }
    return waitReal(lk, me, ready, deadline);
}

bool VirtualPc::waitVirtual(Lock& lk, SimThread* me, const std::function<bool()>& ready,
                            uint64_t deadline) {
    runDueTimers(lk);
    if (!me->suspended && !terminating_) {
        if (ready()) return true;
        if (now_ >= deadline) return false;
    }
    me->blocked = true;
    me->ready = &ready;
    me->deadline = deadline;
    handTo(lk, me, pickNext(lk));
    me->blocked = false;
    me->ready = nullptr;
    if (terminating_ && me->number != 0) throw SimThreadExit{};
    return ready();
}

VirtualPc::SimThread* VirtualPc::pickNext(Lock& lk) {
    for (;;) {
        runDueTimers(lk);
        for (auto& t : threads_) {
            if (t->exited) continue;
            if (terminating_ && t->number != 0) return t.get();
            if (t->suspended) continue;
            if (!t->started) return t.get();
            if (t->blocked && (now_ >= t->deadline || (*t->ready)())) return t.get();
        }
        uint64_t next = kNever;
        for (auto& t : threads_)
            if (!t->exited && t->started && t->blocked && !t->suspended) next = std::min(next, t->deadline);
        for (auto& timer : timers_) next = std::min(next, timer.due);
        if (next == kNever) deadlock();
        now_ = std::max(now_, next);
    }
}

void VirtualPc::handTo(Lock& lk, SimThread* me, SimThread* next) {
    runner_ = next;
    if (next == me) return;
    next->cv.notify_one();
    if (me != nullptr) me->cv.wait(lk, [&] { return runner_ == me; });
}

void VirtualPc::deadlock() {
    std::fprintf(stderr, "virtual PC: every thread waits for ever (at %llu ms)\n",
                 static_cast<unsigned long long>(now_));
    for (auto& t : threads_)
        std::fprintf(stderr, "  thread %d: started %d exited %d suspended %d blocked %d\n", t->number,
                     t->started, t->exited, t->suspended, t->blocked);
    std::abort();
}

bool VirtualPc::waitReal(Lock& lk, SimThread* me, const std::function<bool()>& ready,
                         uint64_t deadline) {
    for (;;) {
        runDueTimers(lk);
        if (terminating_ && me != nullptr) throw SimThreadExit{};
        const bool ok = ready();
        const uint64_t now = nowLocked();
        if (ok || now >= deadline) return ok;
        uint64_t wake = deadline;
        for (auto& timer : timers_) wake = std::min(wake, timer.due);
        if (wake == kNever) {
            realCv_.wait(lk);
        } else {
            const double realMs = static_cast<double>(wake - now) / options_.speed;
            realCv_.wait_for(lk, std::chrono::duration<double, std::milli>(std::max(realMs, 0.05)));
        }
    }
}

// A paused thread keeps the PC's timers going while it waits: it may be the
// only thread in the PC.
void VirtualPc::passGate(Lock& lk, SimThread* me) {
    while (me->suspended && !terminating_) waitRealOnce(lk);
}

// One wait on the PC's condition, until something changes or the next timer is due.
void VirtualPc::waitRealOnce(Lock& lk) {
    runDueTimers(lk);
    uint64_t wake = kNever;
    for (auto& timer : timers_) wake = std::min(wake, timer.due);
    if (wake == kNever) {
        realCv_.wait(lk);
        return;
    }
    const uint64_t now = nowLocked();
    const double realMs = wake > now ? static_cast<double>(wake - now) / options_.speed : 0.0;
    realCv_.wait_for(lk, std::chrono::duration<double, std::milli>(std::max(realMs, 0.05)));
}

void VirtualPc::enterCall(Lock& lk) {
    runDueTimers(lk);
    SimThread* me = self();
    if (me != nullptr && options_.mode == ClockMode::Real) {
        if (terminating_) throw SimThreadExit{};
        me->inPlatform = true;
        changed();
        passGate(lk, me);
    }
}

// Never throws: it also runs while a thread unwinds at shutdown.
void VirtualPc::leaveCall(Lock& lk) {
    SimThread* me = self();
    if (me != nullptr && options_.mode == ClockMode::Real) {
        passGate(lk, me);
        me->inPlatform = false;
    }
}

void VirtualPc::advance(uint32_t ms) {
    Lock lk(mutex_);
    const uint64_t deadline = nowLocked() + ms;
    waitUntil(lk, [] { return false; }, deadline);
}

bool VirtualPc::runUntil(const std::function<bool()>& condition, uint32_t maxMs) {
    Lock lk(mutex_);
    const uint64_t deadline = nowLocked() + maxMs;
    return waitUntil(lk, condition, deadline);
}

void VirtualPc::stopThreads() {
    std::vector<std::thread> joinable;
    {
        Lock lk(mutex_);
        terminating_ = true;
        auto othersExited = [this] {
            for (auto& t : threads_)
                if (t->number != 0 && !t->exited) return false;
            return true;
        };
        if (options_.mode == ClockMode::Virtual) {
            SimThread* me = self();
            if (me != nullptr) waitVirtual(lk, me, othersExited, kNever);
        } else {
            changed();
            while (!othersExited()) waitRealOnce(lk);
        }
        for (auto& t : threads_)
            if (t->thread.joinable()) joinable.push_back(std::move(t->thread));
    }
    for (auto& t : joinable) t.join();
}

void VirtualPc::sleep(uint32_t ms) {
    CallScope scope(*this);
    record({.name = "Sleep", .code = ms});
    waitUntil(scope.lock, [] { return false; }, nowLocked() + ms);
}

// ---------------------------------------------------------------------------
// Bookkeeping

PlatformHandle VirtualPc::newHandle(HandleKind kind) {
    const PlatformHandle handle = nextHandle_;
    nextHandle_ += 4;
    auto e = std::make_unique<HandleEntry>();
    e->kind = kind;
    handles_[handle] = std::move(e);
    ++handlesEverOpened_[kind];
    return handle;
}

VirtualPc::HandleEntry* VirtualPc::entry(PlatformHandle handle, std::optional<HandleKind> kind) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return nullptr;
    if (kind && it->second->kind != *kind) return nullptr;
    return it->second.get();
}

void VirtualPc::record(CallRecord rec) {
    ++callCounts_[rec.name];
    if (!options_.recordCalls && !observer_) return;
    rec.timeMs = nowLocked();
    rec.thread = currentThreadNumber();
    if (observer_) observer_(rec);
    if (options_.recordCalls) calls_.push_back(std::move(rec));
}

void VirtualPc::setCallObserver(std::function<void(const CallRecord&)> observer) {
    Lock lk(mutex_);
    observer_ = std::move(observer);
}

bool VirtualPc::consumeFault(FaultPoint point, const std::string& key, uint32_t* error) {
    auto range = faults_.equal_range(point);
    for (auto it = range.first; it != range.second; ++it) {
        FaultRule& rule = it->second;
        if (!rule.match.empty() && Lower(key).find(Lower(rule.match)) == std::string::npos) continue;
        if (error) *error = rule.error;
        setLastError(rule.error);
        if (rule.times > 0 && --rule.times == 0) faults_.erase(it);
        return true;
    }
    return false;
}

void VirtualPc::setLastError(uint32_t error) { tlsLastError = error; }

uint32_t VirtualPc::lastError() { return tlsLastError; }

void VirtualPc::injectFault(FaultPoint point, FaultRule rule) {
    Lock lk(mutex_);
    faults_.emplace(point, std::move(rule));
}

void VirtualPc::clearFaults() {
    Lock lk(mutex_);
    faults_.clear();
}

std::vector<CallRecord> VirtualPc::calls() {
    Lock lk(mutex_);
    return calls_;
}

std::vector<CallRecord> VirtualPc::calls(const std::string& name) {
    Lock lk(mutex_);
    std::vector<CallRecord> out;
    for (auto& c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

uint64_t VirtualPc::callCount(const std::string& name) {
    Lock lk(mutex_);
    auto it = callCounts_.find(name);
    return it == callCounts_.end() ? 0 : it->second;
}

void VirtualPc::clearCalls() {
    Lock lk(mutex_);
    calls_.clear();
    callCounts_.clear();
}

size_t VirtualPc::openHandleCount(std::optional<HandleKind> kind) {
    Lock lk(mutex_);
    size_t n = 0;
    for (auto& [h, e] : handles_)
        if (!kind || e->kind == *kind) ++n;
    return n;
}

size_t VirtualPc::handlesEverOpened(HandleKind kind) {
    Lock lk(mutex_);
    return handlesEverOpened_[kind];
}

HandleKind VirtualPc::handleKind(PlatformHandle handle) {
    Lock lk(mutex_);
    HandleEntry* e = entry(handle);
    return e ? e->kind : HandleKind::Event;
}

bool VirtualPc::isOpen(PlatformHandle handle) {
    Lock lk(mutex_);
    return entry(handle) != nullptr;
}

size_t VirtualPc::liveRecordCount() {
    Lock lk(mutex_);
    return liveRecords_.size();
}

size_t VirtualPc::recordsEverAllocated() {
    Lock lk(mutex_);
    return recordsEverAllocated_;
}

size_t VirtualPc::badFrees() {
    Lock lk(mutex_);
    return badFrees_;
}

size_t VirtualPc::badBuffers() {
    Lock lk(mutex_);
    return badBuffers_;
}

// ---------------------------------------------------------------------------
// Devices

std::string VirtualPc::guidText(const PlatformGuid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

std::string VirtualPc::interfaceKeyPath(const PlatformGuid& cls, const std::string& devicePath) {
    std::string name = devicePath;
    // "\\?\" becomes "##?#" in the key's name.
    for (size_t i : {0, 1, 3})
        if (i < name.size()) name[i] = '#';
    return "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + guidText(cls) + "\\" + name +
           "\\#\\Control";
}

VirtualPc::Interface* VirtualPc::findInterface(const std::string& path) {
    for (auto& i : interfaces_)
        if (i->present && SameText(i->path, path)) return i.get();
    return nullptr;
}

std::string VirtualPc::addPhoneInterface(const std::string& devicePath,
                                         const std::u16string& interfaceString, UsbFunction* function) {
    Lock lk(mutex_);
    auto i = std::make_unique<Interface>();
    i->instance = interfaces_.size() + 1;
    i->cls = kPhoneInterfaceClass;
    i->path = devicePath;
    i->string = interfaceString;
    i->function = function;
    interfaces_.push_back(std::move(i));
    const std::string key = interfaceKeyPath(kPhoneInterfaceClass, devicePath);
    makeKey(key).values["linked"] = {"Linked", {1, 0, 0, 0}};
    bumpKey(key);
    changed();
    return devicePath;
}

void VirtualPc::addDisk(const std::string& devicePath, DiskSink* sink) {
    Lock lk(mutex_);
    auto i = std::make_unique<Interface>();
    i->instance = interfaces_.size() + 1;
    i->cls = kDiskInterfaceClass;
    i->path = devicePath;
    i->disk = sink;
    interfaces_.push_back(std::move(i));
    const std::string key = interfaceKeyPath(kDiskInterfaceClass, devicePath);
    makeKey(key).values["linked"] = {"Linked", {1, 0, 0, 0}};
    bumpKey(key);
    changed();
}

void VirtualPc::removeInterface(const std::string& devicePath) {
    Lock lk(mutex_);
    Interface* i = findInterface(devicePath);
    if (i == nullptr) return;
    i->present = false;
    // Requests still pending on the device fail, as when a device is unplugged.
    std::vector<uint64_t> gone;
    for (auto& [id, p] : pending_)
        if (p->instance == i->instance) gone.push_back(id);
    for (uint64_t id : gone) {
        completeRequest(*pending_[id], STATUS_UNSUCCESSFUL, {}, 0);
        dropIfAsync(id);
    }
    const std::string key = Lower(interfaceKeyPath(i->cls, i->path));
    bumpKey(key);
    for (auto it = keys_.begin(); it != keys_.end();)
        it = (it->first == key || it->first.rfind(key + "\\", 0) == 0) ? keys_.erase(it) : std::next(it);
    changed();
}

void VirtualPc::setInterfaceString(const std::string& devicePath, const std::u16string& s) {
    Lock lk(mutex_);
    if (Interface* i = findInterface(devicePath)) i->string = s;
}

void VirtualPc::setDriverScript(const std::string& devicePath, DriverScript script) {
    Lock lk(mutex_);
    if (Interface* i = findInterface(devicePath)) i->script = std::move(script);
}

void VirtualPc::queueDriverAction(uint32_t controlCode, DriverAction action, int count) {
    Lock lk(mutex_);
    for (int n = 0; n < count; ++n) queuedActions_.push_back({controlCode, action});
}

bool VirtualPc::hasInterface(const std::string& devicePath) {
    Lock lk(mutex_);
    return findInterface(devicePath) != nullptr;
}

std::vector<std::string> VirtualPc::interfacePaths(const PlatformGuid& cls) {
    Lock lk(mutex_);
    std::vector<std::string> out;
    for (auto& i : interfaces_)
        if (i->present && std::memcmp(&i->cls, &cls, sizeof cls) == 0) out.push_back(i->path);
    return out;
}

VirtualPc::SerialPort* VirtualPc::findPort(const std::string& name) {
    for (auto& p : ports_)
        if (p->present && SameText(p->name, name)) return p.get();
    return nullptr;
}

void VirtualPc::addSerialPort(const std::string& name, SerialSink* sink) {
    Lock lk(mutex_);
    if (SerialPort* old = findPort(name)) old->present = false;
    auto p = std::make_unique<SerialPort>();
    p->name = name;
    p->sink = sink;
    ports_.push_back(std::move(p));
    changed();
}

void VirtualPc::removeSerialPort(const std::string& name) {
    Lock lk(mutex_);
    if (SerialPort* p = findPort(name)) p->present = false;
    changed();
}

void VirtualPc::setPortHeldElsewhere(const std::string& name, bool held) {
    Lock lk(mutex_);
    if (SerialPort* p = findPort(name)) p->heldElsewhere = held;
}

std::vector<uint8_t> VirtualPc::bytesWrittenTo(const std::string& portName) {
    Lock lk(mutex_);
    std::vector<uint8_t> out;
    for (auto& p : ports_)
        if (SameText(p->name, portName)) out.insert(out.end(), p->written.begin(), p->written.end());
    return out;
}

std::vector<std::vector<uint8_t>> VirtualPc::scsiRequestsTo(const std::string& devicePath) {
    Lock lk(mutex_);
    std::vector<std::vector<uint8_t>> out;
    for (auto& i : interfaces_)
        if (SameText(i->path, devicePath)) out.insert(out.end(), i->scsiLog.begin(), i->scsiLog.end());
    return out;
}

// ---------------------------------------------------------------------------
// Registry

VirtualPc::RegKey* VirtualPc::findKey(const std::string& path) {
    auto it = keys_.find(Lower(path));
    return it == keys_.end() ? nullptr : it->second.get();
}

VirtualPc::RegKey& VirtualPc::makeKey(const std::string& path) {
    const std::string lower = Lower(path);
    auto it = keys_.find(lower);
    if (it != keys_.end()) return *it->second;
    const std::string parent = Parent(path);
    if (!parent.empty()) makeKey(parent);
    auto key = std::make_unique<RegKey>();
    key->path = path;
    RegKey& ref = *key;
    keys_[lower] = std::move(key);
    bumpKey(path);
    return ref;
}

// A change under a key is a change of the key and of every key above it.
void VirtualPc::bumpKey(const std::string& path) {
    static uint64_t generation = 0;
    for (std::string p = Lower(path); !p.empty(); p = Parent(p)) {
        auto it = keys_.find(p);
        if (it != keys_.end()) it->second->generation = ++generation;
    }
    changed();
}

void VirtualPc::setRegistryString(const std::string& keyPath, const std::string& valueName,
                                  const std::string& value) {
    Lock lk(mutex_);
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    makeKey(keyPath).values[Lower(valueName)] = {valueName, data};
    bumpKey(keyPath);
}

void VirtualPc::deleteRegistryValue(const std::string& keyPath, const std::string& valueName) {
    Lock lk(mutex_);
    if (RegKey* key = findKey(keyPath)) {
        key->values.erase(Lower(valueName));
        bumpKey(keyPath);
    }
}

void VirtualPc::touchRegistryKey(const std::string& keyPath) {
    Lock lk(mutex_);
    makeKey(keyPath);
    bumpKey(keyPath);
}

bool VirtualPc::registryKeyExists(const std::string& keyPath) {
    Lock lk(mutex_);
    return findKey(keyPath) != nullptr;
}

// ---------------------------------------------------------------------------
// Events and device I/O control

PlatformHandle VirtualPc::createEvent() {
    CallScope scope(*this);
    if (consumeFault(FaultPoint::CreateEvent, "")) {
        record({.name = "CreateEvent", .handle = PLATFORM_NO_HANDLE, .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    const PlatformHandle h = newHandle(HandleKind::Event);
    handles_[h]->event = std::make_unique<Event>();
    record({.name = "CreateEvent", .handle = h});
    return h;
}

bool VirtualPc::resetEvent(PlatformHandle event) {
    CallScope scope(*this);
    HandleEntry* e = entry(event, HandleKind::Event);
    const bool ok = e != nullptr && !consumeFault(FaultPoint::ResetEvent, "");
    if (ok) e->event->signalled = false;
    record({.name = "ResetEvent", .handle = event, .ok = ok});
    return ok;
}

PlatformWaitResult VirtualPc::waitForEvent(PlatformHandle event, uint32_t timeoutMs) {
    CallScope scope(*this);
    record({.name = "WaitForEvent", .handle = event, .code = timeoutMs});
    if (entry(event, HandleKind::Event) == nullptr || consumeFault(FaultPoint::WaitForEvent, ""))
        return PLATFORM_WAIT_FAILED;
    const uint64_t deadline = timeoutMs == 0xFFFFFFFFu ? kNever : nowLocked() + timeoutMs;
    const bool signalled = waitUntil(
        scope.lock,
        [this, event] {
            HandleEntry* e = entry(event, HandleKind::Event);
            return e != nullptr && e->event->signalled;
        },
        deadline);
    return signalled ? PLATFORM_WAIT_SIGNALLED : PLATFORM_WAIT_TIMEOUT;
}

bool VirtualPc::closeHandle(PlatformHandle handle) {
    CallScope scope(*this);
    HandleEntry* e = entry(handle);
    record({.name = "CloseHandle", .handle = handle, .ok = e != nullptr});
    if (e == nullptr) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (e->kind == HandleKind::SerialPort)
        for (auto& p : ports_)
            if (p->holder == handle) p->holder = 0;
    handles_.erase(handle);
    return true;
}

DriverAction VirtualPc::chooseAction(const DriverRequest& request, Interface& iface) {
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
    CallScope scope(*this);
    const auto* in = static_cast<const uint8_t*>(input);
    std::vector<uint8_t> inputBytes(in, in + (in ? inputLength : 0));
    record({.name = "DeviceIoControl", .handle = device, .code = code, .arg2 = outputSize,
            .data = inputBytes});
    HandleEntry* e = entry(device);
    if (e == nullptr || (e->kind != HandleKind::PhoneInterface && e->kind != HandleKind::Disk)) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    Interface* iface = nullptr;
    for (auto& i : interfaces_)
        if (i->instance == e->instance && i->present) iface = i.get();

    if (e->kind == HandleKind::Disk) {
        // SCSI pass-through, synchronous.
        if (iface == nullptr || code != PLATFORM_IOCTL_SCSI_PASS_THROUGH_DIRECT ||
            inputLength < sizeof(PlatformScsiPassThroughDirect)) {
            setLastError(iface ? ERROR_INVALID_PARAMETER : ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        iface->scsiLog.push_back(inputBytes);
        PlatformScsiPassThroughDirect block;
        std::memcpy(&block, in, sizeof block);
        if (iface->disk) iface->disk->scsiCommand(block.cdb, std::min<size_t>(block.cdbLength, 16));
        block.scsiStatus = 0;
        if (output && outputSize >= sizeof block) std::memcpy(output, &block, sizeof block);
        if (bytesReturned) *bytesReturned = sizeof block;
        return true;
    }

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
    if (overlapped) {
        overlapped->internal = STATUS_PENDING;
        overlapped->internalHigh = 0;
    }
    Pending& p = *pending;
    pending_[p.id] = std::move(pending);
    const uint64_t id = p.id;

    if (iface == nullptr) {
        completeRequest(p, STATUS_UNSUCCESSFUL, {}, 0);
        pending_.erase(id);
        setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return false;
    }
    DriverRequest request{device, iface->path, code, inputBytes, outputSize};
    p.action = chooseAction(request, *iface);
    if (p.action.kind == DriverAction::NeverComplete) {
        p.async = true;
        setLastError(ERROR_IO_PENDING);
        return false;
    }
    if (p.action.delayMs > 0) {
        p.async = true;
        timers_.push_back({nowLocked() + p.action.delayMs, timerOrder_++, [this, id] { performRequest(id); }});
        setLastError(ERROR_IO_PENDING);
        return false;
    }
    performRequest(id);
    // Completed at once: the record tells the outcome as well.
    const bool success = p.completed && p.status == 0;
    if (success && bytesReturned) *bytesReturned = p.count;
    pending_.erase(id);
    if (!success) setLastError(ERROR_GEN_FAILURE);
    return success;
}

void VirtualPc::performRequest(uint64_t id) {
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second->completed) return;
    Pending& p = *it->second;
    Interface* iface = nullptr;
    for (auto& i : interfaces_)
        if (i->instance == p.instance && i->present) iface = i.get();
    if (iface == nullptr || p.action.kind == DriverAction::Fail) {
        completeRequest(p, STATUS_UNSUCCESSFUL, {}, 0);
        dropIfAsync(id);
        return;
    }
    std::vector<uint8_t> out;
    bool ok = true;
    if (p.code == IOCTL_CONTROL && p.input.size() >= 8 && iface->function != nullptr) {
        ControlSetup setup;
        setup.requestType = p.input[0];
        setup.request = p.input[1];
        setup.value = static_cast<uint16_t>(p.input[2] | p.input[3] << 8);
        setup.index = static_cast<uint16_t>(p.input[4] | p.input[5] << 8);
        setup.length = static_cast<uint16_t>(p.input[6] | p.input[7] << 8);
        if (setup.requestType & 0x80) {
            std::vector<uint8_t> reply;
            ok = iface->function->controlIn(setup, reply);
            if (reply.size() > setup.length) reply.resize(setup.length);
            const uint32_t n = static_cast<uint32_t>(reply.size());
            // The driver's prefix: the reply's length, little-endian.
            out = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, 0};
            out.insert(out.end(), reply.begin(), reply.end());
        } else {
            const size_t available = p.input.size() - 8;
            const size_t length = std::min<size_t>(setup.length, available);
            ok = iface->function->controlOut(setup, p.input.data() + 8, length);
        }
    } else if (p.code == IOCTL_STRING && p.input.size() >= 2) {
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
    if (p.action.rawOutput) out = *p.action.rawOutput;
    if (out.size() > p.outputSize) out.resize(p.outputSize);
    uint32_t count = static_cast<uint32_t>(out.size());
    if (p.action.reportCount) count = *p.action.reportCount;
    completeRequest(p, ok ? 0 : STATUS_UNSUCCESSFUL, out, count);
    dropIfAsync(id);
}

void VirtualPc::completeRequest(Pending& p, uintptr_t status, const std::vector<uint8_t>& output,
                                uint32_t count) {
    if (p.completed) return;
    p.completed = true;
    p.status = status;
    p.count = count;
    if (status == 0 && p.output != nullptr && !output.empty())
        std::memcpy(p.output, output.data(), std::min<size_t>(output.size(), p.outputSize));
    if (p.overlapped != nullptr) {
        p.overlapped->internal = status;
        p.overlapped->internalHigh = count;
    }
    if (HandleEntry* ev = entry(p.event, HandleKind::Event)) ev->event->signalled = true;
    changed();
}

// A request that completes after its call returned is waited for by its event
// alone; its record goes. One completing inside its call is dropped by the call.
void VirtualPc::dropIfAsync(uint64_t id) {
    auto it = pending_.find(id);
    if (it != pending_.end() && it->second->completed && it->second->async) pending_.erase(it);
}

bool VirtualPc::getOverlappedResult(PlatformHandle device, PlatformOverlapped* overlapped,
                                    uint32_t* count) {
    CallScope scope(*this);
    bool ok = false;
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
    CallScope scope(*this);
    record({.name = "CancelIo", .handle = device});
    std::vector<uint64_t> mine;
    for (auto& [id, p] : pending_)
        if (p->handle == device && p->thread == self()) mine.push_back(id);
    for (uint64_t id : mine) {
        completeRequest(*pending_[id], STATUS_CANCELLED, {}, 0);
        dropIfAsync(id);
    }
    return entry(device) != nullptr;
}

// ---------------------------------------------------------------------------
// Threads

PlatformHandle VirtualPc::createThread(PlatformThreadProc proc, void* parameter) {
    CallScope scope(*this);
    if (consumeFault(FaultPoint::CreateThread, "")) {
        record({.name = "CreateThread", .handle = PLATFORM_NO_HANDLE, .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    auto t = std::make_unique<SimThread>();
    SimThread* thread = t.get();
    thread->number = static_cast<int>(threads_.size());
    thread->proc = proc;
    thread->parameter = parameter;
    threads_.push_back(std::move(t));
    const PlatformHandle h = newHandle(HandleKind::Thread);
    handles_[h]->thread = thread;
    record({.name = "CreateThread", .handle = h});

    thread->thread = std::thread([this, thread] {
        tlsThread = {this, thread};
        if (options_.mode == ClockMode::Virtual) {
            Lock lk(mutex_);
            thread->cv.wait(lk, [&] { return runner_ == thread; });
            thread->started = true;
            if (terminating_) {
                thread->exited = true;
                handTo(lk, nullptr, pickNext(lk));
                return;
            }
        } else {
            Lock lk(mutex_);
            thread->started = true;
        }
        try {
            thread->proc(thread->parameter);
        } catch (const SimThreadExit&) {
        }
        Lock lk(mutex_);
        thread->exited = true;
        thread->blocked = false;
        if (options_.mode == ClockMode::Virtual) {
            handTo(lk, nullptr, pickNext(lk));
        } else {
            changed();
        }
    });
    return h;
}

void VirtualPc::suspendThread(PlatformHandle thread) {
    CallScope scope(*this);
    Lock& lk = scope.lock;
    record({.name = "SuspendThread", .handle = thread});
    HandleEntry* e = entry(thread, HandleKind::Thread);
    if (e == nullptr) return;
    SimThread* target = e->thread;
    target->suspended = true;
    changed();
    SimThread* me = self();
    if (options_.mode == ClockMode::Virtual) {
        // Another thread is parked in a platform call and will not be picked;
        // a thread that suspends itself gives the turn away until resumed.
        if (target == me) waitVirtual(lk, me, [] { return true; }, kNever);
        return;
    }
    if (target == me) {
        passGate(lk, me);
        return;
    }
    // The target stops at its next platform call; wait until it is there.
    while (!target->inPlatform && !target->exited && target->started && !terminating_) waitRealOnce(lk);
}

void VirtualPc::resumeThread(PlatformHandle thread) {
    CallScope scope(*this);
    record({.name = "ResumeThread", .handle = thread});
    if (HandleEntry* e = entry(thread, HandleKind::Thread)) e->thread->suspended = false;
    changed();
}

// ---------------------------------------------------------------------------
// Interface sets and records

PlatformHandle VirtualPc::getClassInterfaces(const PlatformGuid* cls, uint32_t flags) {
    CallScope scope(*this);
    const std::string guid = guidText(*cls);
    if (consumeFault(FaultPoint::GetClassInterfaces, guid)) {
        record({.name = "GetClassInterfaces", .handle = PLATFORM_NO_HANDLE, .code = flags, .text = guid,
                .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    const PlatformHandle h = newHandle(HandleKind::InterfaceSet);
    for (auto& i : interfaces_)
        if (i->present && std::memcmp(&i->cls, cls, sizeof *cls) == 0) handles_[h]->setMembers.push_back(i->instance);
    record({.name = "GetClassInterfaces", .handle = h, .code = flags, .text = guid});
    return h;
}

bool VirtualPc::enumInterface(PlatformHandle set, const PlatformGuid* cls, uint32_t index,
                              PlatformInterfaceData* data) {
    CallScope scope(*this);
    record({.name = "EnumInterface", .handle = set, .code = index, .arg2 = data->cbSize});
    HandleEntry* e = entry(set, HandleKind::InterfaceSet);
    if (e == nullptr) {
        setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (data->cbSize != PLATFORM_INTERFACE_DATA_SIZE) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    if (index >= e->setMembers.size()) {
        setLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    data->interfaceClassGuid = *cls;
    data->flags = 1;
    data->reserved = index + 1;
    return true;
}

bool VirtualPc::getInterfaceDetail(PlatformHandle set, PlatformInterfaceData* data,
                                   PlatformInterfaceDetail* rec, uint32_t size, uint32_t* requiredSize) {
    CallScope scope(*this);
    HandleEntry* e = entry(set, HandleKind::InterfaceSet);
    const size_t member = data ? data->reserved : 0;
    std::string path;
    if (e != nullptr && member >= 1 && member <= e->setMembers.size())
        for (auto& i : interfaces_)
            if (i->instance == e->setMembers[member - 1]) path = i->path;
    const bool ok = readInterfaceDetail(path, rec, size, requiredSize);
    record({.name = rec ? "InterfaceDetail" : "InterfaceSizeQuery", .handle = set, .arg2 = size,
            .text = path, .ok = ok});
    return ok;
}

bool VirtualPc::readInterfaceDetail(const std::string& path, PlatformInterfaceDetail* rec, uint32_t size,
                                    uint32_t* requiredSize) {
    if (path.empty()) {
        setLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    const uint32_t need = static_cast<uint32_t>(PLATFORM_DETAIL_PATH_OFFSET + path.size() + 1);
    if (requiredSize) *requiredSize = need;
    if (rec == nullptr) {
        if (!consumeFault(FaultPoint::InterfaceSizeQuery, path)) setLastError(PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (consumeFault(FaultPoint::InterfaceDetailRead, path)) return false;
    // The record must be a live block that holds `size` bytes.
    auto block = liveRecords_.find(rec);
    if (block == liveRecords_.end() || block->second < size) {
        ++badBuffers_;
        setLastError(ERROR_NOACCESS);
        return false;
    }
    if (rec->cbSize != PLATFORM_DETAIL_FIXED_SIZE) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    if (size < need) {
        setLastError(PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(rec->devicePath, path.c_str(), path.size() + 1);
    return true;
}

void VirtualPc::destroyInterfaceSet(PlatformHandle set) {
    CallScope scope(*this);
    record({.name = "DestroyInterfaceSet", .handle = set});
    if (entry(set, HandleKind::InterfaceSet)) handles_.erase(set);
}

void* VirtualPc::globalAlloc(uint32_t flags, size_t size) {
    CallScope scope(*this);
    void* block = nullptr;
    if (!consumeFault(FaultPoint::GlobalAlloc, "")) {
        block = std::calloc(1, size == 0 ? 1 : size);
        liveRecords_[block] = size;
        ++recordsEverAllocated_;
    } else {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    record({.name = "GlobalAlloc", .handle = reinterpret_cast<PlatformHandle>(block), .code = flags,
            .arg2 = static_cast<uint32_t>(size), .ok = block != nullptr});
    return block;
}

void VirtualPc::globalFree(void* block) {
    CallScope scope(*this);
    record({.name = "GlobalFree", .handle = reinterpret_cast<PlatformHandle>(block)});
    auto it = liveRecords_.find(block);
    if (it == liveRecords_.end()) {
        ++badFrees_;
        return;
    }
    std::free(block);
    liveRecords_.erase(it);
}

// ---------------------------------------------------------------------------
// Files

PlatformHandle VirtualPc::createFile(const char* path, uint32_t access, uint32_t share,
                                     uint32_t disposition, uint32_t flags, PlatformHandle templateFile) {
    CallScope scope(*this);
    const std::string name = path ? path : "";
    CallRecord rec{.name = "CreateFile", .code = access, .arg2 = share, .arg3 = disposition, .text = name};
    rec.data = {static_cast<uint8_t>(flags >> 24), static_cast<uint8_t>(flags >> 16),
                static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
    (void)templateFile;
    PlatformHandle h = PLATFORM_NO_HANDLE;
    uint32_t error = 0;
    if (consumeFault(FaultPoint::CreateFile, name, &error)) {
    } else if (Interface* iface = findInterface(name)) {
        const bool disk = std::memcmp(&iface->cls, &kDiskInterfaceClass, sizeof iface->cls) == 0;
        h = newHandle(disk ? HandleKind::Disk : HandleKind::PhoneInterface);
        handles_[h]->instance = iface->instance;
        handles_[h]->name = iface->path;
    } else if (SerialPort* port = findPort(PortName(name))) {
        if (port->heldElsewhere || port->holder != 0) {
            setLastError(ERROR_ACCESS_DENIED);
        } else {
            h = newHandle(HandleKind::SerialPort);
            handles_[h]->name = port->name;
            port->holder = h;
        }
    } else {
        setLastError(ERROR_FILE_NOT_FOUND);
    }
    rec.handle = h;
    rec.ok = h != PLATFORM_NO_HANDLE;
    record(std::move(rec));
    return h;
}

bool VirtualPc::writeFile(PlatformHandle file, const void* data, uint32_t length, uint32_t* written) {
    CallScope scope(*this);
    const auto* bytes = static_cast<const uint8_t*>(data);
    HandleEntry* e = entry(file, HandleKind::SerialPort);
    CallRecord rec{.name = "WriteFile", .handle = file, .code = length,
                   .data = std::vector<uint8_t>(bytes, bytes + length)};
    SerialPort* port = nullptr;
    if (e != nullptr)
        for (auto& p : ports_)
            if (p->holder == file) port = p.get();
    rec.text = port ? port->name : "";
    if (port == nullptr || !port->present || consumeFault(FaultPoint::WriteFile, port->name)) {
        if (port == nullptr) setLastError(ERROR_INVALID_HANDLE);
        rec.ok = false;
        record(std::move(rec));
        return false;
    }
    record(std::move(rec));
    port->written.insert(port->written.end(), bytes, bytes + length);
    if (written) *written = length;
    if (port->sink) port->sink->serialReceived(bytes, length);
    return true;
}

// ---------------------------------------------------------------------------
// Registry calls

int32_t VirtualPc::regOpenKey(PlatformHandle root, const char* path, uint32_t access, PlatformHandle* key) {
    CallScope scope(*this);
    const std::string name = path ? path : "";
    uint32_t error = ERROR_FILE_NOT_FOUND;
    int32_t result = 0;
    if (root != PLATFORM_HKEY_LOCAL_MACHINE) {
        result = ERROR_INVALID_HANDLE;
    } else if (consumeFault(FaultPoint::RegOpenKey, name, &error)) {
        result = static_cast<int32_t>(error);
    } else if (findKey(name) == nullptr) {
        result = ERROR_FILE_NOT_FOUND;
    } else {
        *key = newHandle(HandleKind::Key);
        handles_[*key]->name = Lower(name);
    }
    record({.name = "RegOpenKey", .handle = result == 0 ? *key : PLATFORM_NO_HANDLE, .code = access,
            .text = name, .ok = result == 0});
    return result;
}

int32_t VirtualPc::regQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data,
                                 uint32_t* size) {
    CallScope scope(*this);
    const std::string valueName = name ? name : "";
    record({.name = "RegQueryValue", .handle = key, .arg2 = size ? *size : 0, .text = valueName});
    HandleEntry* e = entry(key, HandleKind::Key);
    if (e == nullptr) return ERROR_INVALID_HANDLE;
    RegKey* k = findKey(e->name);
    if (k == nullptr) return ERROR_KEY_DELETED;
    auto it = k->values.find(Lower(valueName));
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    const std::vector<uint8_t>& value = it->second.second;
    if (type) *type = REG_SZ;
    if (data != nullptr && size != nullptr && *size < value.size()) {
        *size = static_cast<uint32_t>(value.size());
        return ERROR_MORE_DATA;
    }
    if (data != nullptr) std::memcpy(data, value.data(), value.size());
    if (size) *size = static_cast<uint32_t>(value.size());
    return 0;
}

int32_t VirtualPc::regNotifyChange(PlatformHandle key, bool subtree, uint32_t filter, PlatformHandle event,
                                   bool asynchronous) {
    CallScope scope(*this);
    HandleEntry* e = entry(key, HandleKind::Key);
    record({.name = "RegNotifyChange", .handle = key, .code = filter, .arg2 = subtree ? 1u : 0u,
            .arg3 = asynchronous ? 1u : 0u, .text = e ? e->name : ""});
    if (e == nullptr) return ERROR_INVALID_HANDLE;
    if (event != 0) return ERROR_INVALID_PARAMETER;
    if (asynchronous) return ERROR_INVALID_PARAMETER;
    RegKey* k = findKey(e->name);
    if (k == nullptr) return ERROR_KEY_DELETED;
    const std::string path = e->name;
    const uint64_t start = k->generation;
    waitUntil(
        scope.lock,
        [this, path, start] {
            RegKey* now = findKey(path);
            return now == nullptr || now->generation != start;
        },
        kNever);
    return 0;
}

int32_t VirtualPc::regCloseKey(PlatformHandle key) {
    CallScope scope(*this);
    record({.name = "RegCloseKey", .handle = key});
    if (entry(key, HandleKind::Key) == nullptr) return ERROR_INVALID_HANDLE;
    handles_.erase(key);
    return 0;
}

}  // namespace vpc
