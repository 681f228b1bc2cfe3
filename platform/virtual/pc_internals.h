// What the virtual PC's files share: the Windows codes it reports, the
// structures behind its handles, and the scope every platform call runs in.
// Only the PC's own files include it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/virtual/virtual_pc.h"

namespace vpc {

namespace pc_internals {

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

inline std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline bool SameText(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

inline std::string PortName(const std::string& path) {
    static const std::string kDevicePrefix = "\\\\.\\";
    if (path.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0) return path.substr(kDevicePrefix.size());
    return path;
}

inline std::string Parent(const std::string& path) {
    const size_t cut = path.rfind('\\');
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The PC a thread belongs to, and its place in the PC's thread list.
struct ThreadBinding {
    VirtualPc* pc = nullptr;
    void* thread = nullptr;
};

extern std::atomic<VirtualPc*> currentPc;
extern thread_local uint32_t tlsLastError;
extern thread_local ThreadBinding tlsThread;
extern thread_local int tlsCallDepth;

}  // namespace pc_internals

using namespace pc_internals;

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
    uint32_t suspendCount = 0;  // as Windows counts suspensions
    // Virtual mode: blocked in a wait, with what ends it.
    bool blocked = false;
    const std::function<bool()>* ready = nullptr;
    uint64_t deadline = kNever;
    // Virtual mode: gave the turn away at a preemption point; runs again only
    // when no other thread can.
    bool preempted = false;
    // Real mode: inside a platform call (so it takes no step of its own before
    // passing the gate on the way out).
    bool inPlatform = false;
};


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
    bool cancelled = false;  // cancelled, to complete after completeAfterCancelMs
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

// Holds the PC's lock for one platform call; passes the entry checks (due
// timers, preemption, the pause gate) and, on the way out, the pause gate of
// the PC's threads.
class CallScope {
public:
    CallScope(VirtualPc& pc, const char* call) : pc_(pc), lock(pc.mutex_) {
        ++tlsCallDepth;
        try {
            pc_.enterCall(lock, call);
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

}  // namespace vpc
