// A small simulated PC: the virtual backend of platform.h.
//
// It holds what the library meets on a real machine (device interfaces of a
// class with their paths, the phone maker's driver on the phone's interfaces,
// disks, serial ports, registry keys, threads, events, a clock) and records what
// the library did with them: every platform call, every handle opened and closed,
// every record allocated and freed, every byte written to a port or a disk.
//
// Time has two modes.
//  - Virtual: a deterministic simulation. Only one of the PC's threads runs at a
//    time; a thread gives the turn away only when it blocks in a platform call,
//    and the clock jumps to the next deadline when every thread is blocked. The
//    library's 40 s budgets run in microseconds, with the same result every run.
//  - Real: threads run freely and the clock follows the system's monotonic clock,
//    optionally sped up. Applications, the command-line tool and benchmarks use it.
//
// Devices are driven by their owners (the virtual phone, or a test) through the
// small interfaces UsbFunction, SerialSink and DiskSink below.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vpc {

// ---------------------------------------------------------------------------
// What devices see

struct ControlSetup {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// The device side of a phone-class interface (the function behind it).
class UsbFunction {
public:
    virtual ~UsbFunction() = default;
    // A host-to-device control transfer; false stalls it (the driver reports failure).
    virtual bool controlOut(const ControlSetup& setup, const uint8_t* data, size_t length) = 0;
    // A device-to-host control transfer; false stalls it.
    virtual bool controlIn(const ControlSetup& setup, std::vector<uint8_t>& reply) = 0;
    // The bytes of a device-to-host transfer as the host received them (after
    // the driver's doing), once the request has completed; null when the host
    // got no reply or bytes the device did not send.
    virtual void controlInDelivered(const ControlSetup& setup, const uint8_t* reply, size_t length) {
        (void)setup, (void)reply, (void)length;
    }
};

class SerialSink {
public:
    virtual ~SerialSink() = default;
    virtual void serialReceived(const uint8_t* data, size_t length) = 0;
};

class DiskSink {
public:
    virtual ~DiskSink() = default;
    virtual void scsiCommand(const uint8_t* cdb, size_t length) = 0;
};

// ---------------------------------------------------------------------------
// Records

struct CallRecord {
    std::string name;           // "DeviceIoControl", "CancelIo", "CreateFile", ...
    PlatformHandle handle = 0;  // the handle the call was made on, or returned
    uint32_t code = 0;          // control code, access, timeout, ... (per call)
    uint32_t arg2 = 0;          // a second number (share mode, sizes, ...)
    uint32_t arg3 = 0;          // a third (disposition, flags, ...)
    std::string text;           // path, key, value name, ...
    std::vector<uint8_t> data;  // input bytes of a request, bytes written
    uint64_t timeMs = 0;
    int thread = 0;
    bool ok = true;
};

enum class HandleKind { Event, Thread, PhoneInterface, Disk, SerialPort, Key, InterfaceSet };

// ---------------------------------------------------------------------------
// Driver behaviour on the phone's interfaces

struct DriverRequest {
    PlatformHandle handle = 0;
    std::string devicePath;
    uint32_t controlCode = 0;
    std::vector<uint8_t> input;
    uint32_t outputSize = 0;
};

struct DriverAction {
    enum Kind {
        Complete,       // the driver carries the request to the device and completes it
        NeverComplete,  // stays pending until cancelled
        Fail,           // completes with a failure status
    };
    Kind kind = Complete;
    uint32_t delayMs = 0;                  // completion this long after the request
    std::optional<uint32_t> reportCount;   // completion count reported instead of the true one
    std::optional<std::vector<uint8_t>> rawOutput;  // driver output written instead of the device's
    // Windows completes a cancelled request when the driver lets go of it, not
    // when CancelIo returns. Set, a cancel leaves the request out, and it
    // completes this long after the cancel as though the cancel had come too
    // late: the device takes it, and its answer goes into the output area and
    // the completion record, and its event is signalled.
    std::optional<uint32_t> completeAfterCancelMs;
    // A driver that keeps the request even when its device goes: its removal
    // does not complete it (a pending request otherwise fails then).
    bool outlivesRemoval = false;
};

using DriverScript = std::function<std::optional<DriverAction>(const DriverRequest&)>;

// ---------------------------------------------------------------------------
// Faults of the PC itself

enum class FaultPoint {
    CreateEvent,
    ResetEvent,
    WaitForEvent,        // the wait fails
    CreateThread,
    GetClassInterfaces,  // match: class GUID text
    InterfaceSizeQuery,  // match: device path; error: the error reported
    GlobalAlloc,
    InterfaceDetailRead,  // match: device path
    CreateFile,           // match: path
    RegOpenKey,           // match: key path
    WriteFile,            // match: port name
    SuspendThread,        // the suspension has no effect: the thread runs on
};

struct FaultRule {
    int times = 1;          // how many matching calls fail; -1: every one
    std::string match;      // empty: any; else compared without regard to case
    uint32_t error = 31;    // the error code the failing call reports
};

// ---------------------------------------------------------------------------

enum class ClockMode { Virtual, Real };

struct PcOptions {
    ClockMode mode = ClockMode::Virtual;
    double speed = 1.0;              // Real mode: virtual milliseconds per real millisecond
    uint32_t startTick = 0x00100000;  // the tick count at start
    bool recordCalls = true;          // keep the call log (tests); counters are always kept
};

// Preemption in Virtual mode: a thread that reaches a matching platform call
// gives the turn away at the call's entry, before the call does anything, so
// that races can be played out in a chosen order. The other threads run as far
// as they can at that moment; the preempted thread goes on once none can
// (forMs 0), or once forMs have passed (it is descheduled that long).
struct PreemptRule {
    std::string call;            // the platform call ("SuspendThread", ...); empty: every call
    int thread = -1;             // the PC's thread number; -1: any thread
    std::function<bool()> when;  // also required when given (checked with the PC's lock held)
    int times = 1;               // how many preemptions; -1: every matching call
    uint32_t forMs = 0;
};

class CallScope;

// Thrown inside a simulated thread's platform call when the PC shuts down, so
// that the thread unwinds and ends.
struct SimThreadExit {};

class VirtualPc {
public:
    explicit VirtualPc(PcOptions options = {});
    ~VirtualPc();
    VirtualPc(const VirtualPc&) = delete;
    VirtualPc& operator=(const VirtualPc&) = delete;

    // The PC the platform calls go to (the one constructed last), or null.
    static VirtualPc* current();
    // Ends the PC's threads: each leaves at its next platform call. The PC's
    // destructor does it too.
    void stopThreads();

    // --- time ---
    uint64_t nowMs();       // milliseconds since the PC started
    uint32_t tickCount();   // Platform_GetTickCount
    // Lets `ms` pass on the calling thread; other threads run meanwhile.
    void advance(uint32_t ms);
    // Lets time pass until `condition` holds (checked whenever the simulation
    // moves) or `maxMs` have passed; returns whether it holds.
    bool runUntil(const std::function<bool()>& condition, uint32_t maxMs);
    // Runs `action` at nowMs() + delayMs (devices use it for their own timing).
    void schedule(uint32_t delayMs, std::function<void()> action);
    // Runs `action` holding the PC's lock: devices change what the PC shows in
    // one piece, never half-seen by the PC's threads.
    void exclusively(const std::function<void()>& action);
    ClockMode mode() const { return options_.mode; }

    // --- devices ---
    static const PlatformGuid kPhoneInterfaceClass;
    static const PlatformGuid kDiskInterfaceClass;
    // The device-class key of an interface (where Windows keeps it).
    static std::string interfaceKeyPath(const PlatformGuid& cls, const std::string& devicePath);
    static std::string guidText(const PlatformGuid& guid);  // "{4e1e1e15-...}" in small letters

    // A phone-class interface with its driver; `function` may be null (the
    // driver then fails control requests). Returns the device path.
    std::string addPhoneInterface(const std::string& devicePath, const std::u16string& interfaceString,
                                  UsbFunction* function);
    void removeInterface(const std::string& devicePath);
    void setInterfaceString(const std::string& devicePath, const std::u16string& interfaceString);
    void setDriverScript(const std::string& devicePath, DriverScript script);
    // Actions for the next requests with this control code (0: any) on any phone interface.
    void queueDriverAction(uint32_t controlCode, DriverAction action, int count = 1);

    void addDisk(const std::string& devicePath, DiskSink* sink);
    bool hasInterface(const std::string& devicePath);
    std::vector<std::string> interfacePaths(const PlatformGuid& cls);

    void addSerialPort(const std::string& name, SerialSink* sink);
    void removeSerialPort(const std::string& name);
    void setPortHeldElsewhere(const std::string& name, bool held);
    std::vector<uint8_t> bytesWrittenTo(const std::string& portName);
    std::vector<std::vector<uint8_t>> scsiRequestsTo(const std::string& devicePath);

    // Registry keys and values (paths under HKEY_LOCAL_MACHINE, any letter case).
    void setRegistryString(const std::string& keyPath, const std::string& valueName,
                           const std::string& value);
    void deleteRegistryValue(const std::string& keyPath, const std::string& valueName);
    void touchRegistryKey(const std::string& keyPath);  // a change under the key
    bool registryKeyExists(const std::string& keyPath);
    static constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

    // --- protocol violations ---
    // Every platform call whose arguments differ from what the library must
    // pass (flags, access, sharing, disposition, sizes, time-outs, request
    // layouts). The strict phone keeps its own list of requests off the wire
    // protocol. Test fixtures fail on any.
    std::vector<std::string> violations();
    void clearViolations();

    // --- faults ---
    void injectFault(FaultPoint point, FaultRule rule = {});
    void clearFaults();

    // --- preemption (Virtual mode) ---
    void preemptAt(PreemptRule rule);
    void clearPreemptions();
    // The thread has given the turn away at a preemption point and not yet
    // taken it back.
    bool isPreempted(int thread);
    uint64_t preemptionCount();

    // --- records ---
    std::vector<CallRecord> calls();
    std::vector<CallRecord> calls(const std::string& name);
    uint64_t callCount(const std::string& name);
    void clearCalls();
    // Sees every call as it is recorded (also with recordCalls off), on the
    // calling thread with the PC's lock held: fuzzers and long campaigns check
    // each call without keeping a log.
    void setCallObserver(std::function<void(const CallRecord&)> observer);
    // Handles open now, of one kind or all.
    size_t openHandleCount(std::optional<HandleKind> kind = std::nullopt);
    size_t handlesEverOpened(HandleKind kind);
    HandleKind handleKind(PlatformHandle handle);
    bool isOpen(PlatformHandle handle);
    size_t liveRecordCount();
    size_t recordsEverAllocated();
    size_t badFrees();    // frees of blocks that were never allocated or already freed
    size_t badBuffers();  // records passed to the PC that are not live blocks of the size given
    int currentThreadNumber();

    // --- the backend's entry points (platform/virtual/backend.cpp) ---
    PlatformHandle createEvent();
    bool resetEvent(PlatformHandle event);
    PlatformWaitResult waitForEvent(PlatformHandle event, uint32_t timeoutMs);
    bool closeHandle(PlatformHandle handle);
    bool deviceIoControl(PlatformHandle device, uint32_t code, const void* input, uint32_t inputLength,
                         void* output, uint32_t outputSize, uint32_t* bytesReturned,
                         PlatformOverlapped* overlapped);
    bool getOverlappedResult(PlatformHandle device, PlatformOverlapped* overlapped, uint32_t* count);
    bool cancelIo(PlatformHandle device);
    void sleep(uint32_t ms);
    PlatformHandle createThread(PlatformThreadProc proc, void* parameter);
    void suspendThread(PlatformHandle thread);
    uint32_t resumeThread(PlatformHandle thread);
    void callApplication(PlatformStatusProc callback, int32_t status);
    PlatformHandle getClassInterfaces(const PlatformGuid* cls, uint32_t flags);
    bool enumInterface(PlatformHandle set, const PlatformGuid* cls, uint32_t index,
                       PlatformInterfaceData* data);
    bool getInterfaceDetail(PlatformHandle set, PlatformInterfaceData* data,
                            PlatformInterfaceDetail* record, uint32_t size, uint32_t* requiredSize);
    void destroyInterfaceSet(PlatformHandle set);
    uint32_t lastError();
    void* globalAlloc(uint32_t flags, size_t size);
    void globalFree(void* block);
    PlatformHandle createFile(const char* path, uint32_t access, uint32_t share, uint32_t disposition,
                              uint32_t flags, PlatformHandle templateFile);
    bool writeFile(PlatformHandle file, const void* data, uint32_t length, uint32_t* written);
    int32_t regOpenKey(PlatformHandle root, const char* path, uint32_t access, PlatformHandle* key);
    int32_t regQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data,
                          uint32_t* size);
    int32_t regNotifyChange(PlatformHandle key, bool subtree, uint32_t filter, PlatformHandle event,
                            bool asynchronous);
    int32_t regCloseKey(PlatformHandle key);
private:
    friend class CallScope;
    struct SimThread;
    struct Event;
    struct Interface;
    struct SerialPort;
    struct RegKey;
    struct Pending;
    struct HandleEntry;
    using Lock = std::unique_lock<std::recursive_mutex>;

    // Passed at the entry and exit of every platform call: the due timers and
    // the pause gate of the PC's threads (Real mode).
    void enterCall(Lock& lk, const char* call);
    void leaveCall(Lock& lk);
    void preemptIfChosen(Lock& lk, SimThread* me, const char* call);

    // scheduling
    bool waitUntil(Lock& lk, const std::function<bool()>& ready, uint64_t deadline);
    bool waitVirtual(Lock& lk, SimThread* me, const std::function<bool()>& ready, uint64_t deadline);
    bool waitReal(Lock& lk, SimThread* me, const std::function<bool()>& ready, uint64_t deadline);
    void sleepReal(Lock& lk, uint32_t ms);
    // When the PC's clock shows pcMs (Real mode).
    std::chrono::steady_clock::time_point realTimeOf(uint64_t pcMs) const;
    SimThread* pickNext(Lock& lk);
    void handTo(Lock& lk, SimThread* me, SimThread* next);
    void passGate(Lock& lk, SimThread* me);
    void waitRealOnce(Lock& lk);
    void runDueTimers(Lock& lk);
    void changed();
    uint64_t nowLocked();
    SimThread* self();
    [[noreturn]] void deadlock();

    // bookkeeping
    PlatformHandle newHandle(HandleKind kind);
    HandleEntry* entry(PlatformHandle handle, std::optional<HandleKind> kind = std::nullopt);
    void record(CallRecord rec);
    bool consumeFault(FaultPoint point, const std::string& key, uint32_t* error = nullptr);
    void setLastError(uint32_t error);
    Interface* findInterface(const std::string& path);
    SerialPort* findPort(const std::string& name);
    RegKey* findKey(const std::string& path);
    RegKey& makeKey(const std::string& path);
    void bumpKey(const std::string& path);
    void completeRequest(Pending& pending, uintptr_t status, const std::vector<uint8_t>& output,
                         uint32_t count);
    void dropIfAsync(uint64_t id);
    void tellDelivered(const Pending& p, Interface& iface, bool ok, const std::vector<uint8_t>& out,
                       uint32_t count);
    bool readInterfaceDetail(const std::string& path, PlatformInterfaceDetail* record, uint32_t size,
                             uint32_t* requiredSize);
    void performRequest(uint64_t id);
    DriverAction chooseAction(const DriverRequest& request, Interface& iface);

    // call checks (call_checks.cpp), made with the PC's lock held
    void violation(const std::string& what);
    void checkDriverRequest(uint32_t code, const uint8_t* input, uint32_t inputLength, const void* output,
                            uint32_t outputSize, const uint32_t* bytesReturned,
                            const PlatformOverlapped* overlapped);
    void checkControlRequest(const uint8_t* input, uint32_t inputLength, uint32_t outputSize,
                             const uint32_t* bytesReturned);
    void checkDiskRequest(const uint8_t* input, uint32_t inputLength, const void* output, uint32_t outputSize,
                          const PlatformOverlapped* overlapped);
    void checkWait(PlatformHandle event, uint32_t timeoutMs);
    void noteCancel();
    void noteClose(PlatformHandle handle);
    void checkCreateFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                         uint32_t flags, PlatformHandle templateFile);
    void noteCreateFileOutcome(const std::string& path, uint32_t disposition, PlatformHandle result,
                               uint32_t error);
    void checkSleep(uint32_t ms);
    void checkDetailCall(const std::string& path, const PlatformInterfaceDetail* record, uint32_t size,
                         const uint32_t* requiredSize);
    void checkClassFlags(uint32_t flags);
    void checkGlobalAlloc(uint32_t flags);
    void checkRegOpen(PlatformHandle root, uint32_t access);
    void checkRegQuery(const uint8_t* data, const uint32_t* size);
    void checkRegNotify(bool subtree, uint32_t filter, PlatformHandle event, bool asynchronous);
    void checkWrite(uint32_t length);
    void checkThread(void* parameter);

    std::vector<std::string> violations_;
    std::map<PlatformHandle, uint32_t> requestTimeouts_;  // event: the time-out its request is waited with
    std::set<PlatformHandle> drainingEvents_;  // events of cancelled requests: waited for as the library sees fit
    size_t violationsDropped_ = 0;
    std::map<int, PlatformHandle> lastWaitedEvent_;       // thread: the event of its last request waited for
    std::set<PlatformHandle> cancelledRequestEvents_;     // events of requests cancelled after their wait
    std::string refusedAsExisting_;  // a port whose CREATE_NEW was refused because it exists
    std::map<std::string, uint32_t> reportedDetailSizes_;  // by device path: the size the query reported

    PcOptions options_;
    std::recursive_mutex mutex_;
    std::condition_variable_any realCv_;
    std::chrono::steady_clock::time_point realStart_;
    uint64_t now_ = 0;  // Virtual mode clock

    std::vector<std::unique_ptr<SimThread>> threads_;
    SimThread* runner_ = nullptr;
    bool terminating_ = false;

    struct Timer {
        uint64_t due;
        uint64_t order;
        std::function<void()> action;
    };
    std::vector<Timer> timers_;
    uint64_t timerOrder_ = 0;

    PlatformHandle nextHandle_ = 0x1000;
    std::map<PlatformHandle, std::unique_ptr<HandleEntry>> handles_;
    std::map<HandleKind, size_t> handlesEverOpened_;
    std::map<void*, size_t> liveRecords_;
    size_t recordsEverAllocated_ = 0;
    size_t badFrees_ = 0;
    size_t badBuffers_ = 0;

    std::vector<std::unique_ptr<Interface>> interfaces_;  // in the order they appeared
    std::vector<std::unique_ptr<SerialPort>> ports_;
    std::map<std::string, std::unique_ptr<RegKey>> keys_;  // by lower-case path
    std::map<uint64_t, std::unique_ptr<Pending>> pending_;
    uint64_t nextPendingId_ = 1;
    std::deque<std::pair<uint32_t, DriverAction>> queuedActions_;

    std::multimap<FaultPoint, FaultRule> faults_;
    std::vector<PreemptRule> preemptions_;
    uint64_t preemptionCount_ = 0;
    std::vector<CallRecord> calls_;
    std::function<void(const CallRecord&)> observer_;
    std::map<std::string, uint64_t> callCounts_;
};

// True on a thread that is inside a platform call (benchmarks use it to tell
// the library's own allocations from the simulation's).
bool InPlatformCall();

// The PC of a process that made a platform call before constructing one: the
// virtual library's own (real time, a virtual phone attached), or, in test
// programs, a stop with a message.
VirtualPc* CreateDefaultPc();

}  // namespace vpc
