// The virtual PC's device interfaces and the interface sets the library lists them with.
#include "platform/virtual/pc_internals.h"

namespace vpc {

// ---------------------------------------------------------------------------
// Devices

std::string VirtualPc::guidText(const PlatformGuid& g) {
    // 38 characters plus the terminating NUL fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1,
                  g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                  g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// The result looks like "SYSTEM\...\DeviceClasses\{guid}\##?#usb#...\#\Control". A path shorter
// than 4 characters has only the positions it contains replaced.
std::string VirtualPc::interfaceKeyPath(const PlatformGuid& cls, const std::string& devicePath) {
    std::string name = devicePath;
    // "\\?\" becomes "##?#" in the key's name.
    for (size_t i : {0, 1, 3})
        if (i < name.size()) name[i] = '#';
    return "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + guidText(cls) + "\\" + name +
           "\\#\\Control";
}

VirtualPc::Interface* VirtualPc::findInterface(const std::string& path) {
    // Removed interfaces stay in interfaces_ with present false; this search skips them.
    for (auto& i : interfaces_)
        if (i->present && SameText(i->path, path)) return i.get();
    return nullptr;
}

std::string VirtualPc::addPhoneInterface(const std::string& devicePath,
                                         const std::u16string& interfaceString, UsbFunction* function) {
    Lock lk(mutex_);
    auto i = std::make_unique<Interface>();
    // instance is the 1-based position in interfaces_. Entries here are only marked absent, never
    // erased, so instances stay unique.
    i->instance = interfaces_.size() + 1;
    i->cls = kPhoneInterfaceClass;
    i->path = devicePath;
    i->string = interfaceString;
    i->function = function;
    interfaces_.push_back(std::move(i));
    const std::string key = interfaceKeyPath(kPhoneInterfaceClass, devicePath);
    // Registers the interface's Control key with a "Linked" value holding the bytes 1,0,0,0.
    makeKey(key).values["linked"] = {"Linked", {1, 0, 0, 0}};
    bumpKey(key);
    changed();
    // The path is returned unchanged.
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
    // Ids are collected first, because completing and dropping a request may change pending_ while
    // it is being walked. Requests whose action outlives removal stay pending.
    for (auto& [id, p] : pending_)
        if (p->instance == i->instance && !p->action.outlivesRemoval) gone.push_back(id);
    for (uint64_t id : gone) {
        completeRequest(*pending_[id], STATUS_UNSUCCESSFUL, {}, 0);
        dropIfAsync(id);
    }
    // The key is lowered before it is compared with the names in keys_.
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
    // Queues `count` copies of the action; a count of zero or less queues none.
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

// ---------------------------------------------------------------------------
// Interface sets and records

PlatformHandle VirtualPc::getClassInterfaces(const PlatformGuid* cls, uint32_t flags) {
    CallScope scope(*this, "GetClassInterfaces");
    checkClassFlags(flags);
    const std::string guid = guidText(*cls);
    if (consumeFault(FaultPoint::GetClassInterfaces, guid)) {
        record({.name = "GetClassInterfaces", .handle = PLATFORM_NO_HANDLE, .code = flags, .text = guid,
                .ok = false});
        return PLATFORM_NO_HANDLE;
    }
    const PlatformHandle h = newHandle(HandleKind::InterfaceSet);
    // The set is a snapshot of the present interfaces' instances at this call; later adds and
    // removals do not change it.
    for (auto& i : interfaces_)
        if (i->present && std::memcmp(&i->cls, cls, sizeof *cls) == 0) handles_[h]->setMembers.push_back(i->instance);
    record({.name = "GetClassInterfaces", .handle = h, .code = flags, .text = guid});
    return h;
}

bool VirtualPc::enumInterface(PlatformHandle set, const PlatformGuid* cls, uint32_t index,
                              PlatformInterfaceData* data) {
    CallScope scope(*this, "EnumInterface");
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
    // The index check comes last, after the handle and size checks. ERROR_NO_MORE_ITEMS is the
    // normal end of an enumeration loop.
    if (index >= e->setMembers.size()) {
        setLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    data->interfaceClassGuid = *cls;
    data->flags = 1;
    // reserved carries the index plus one, so getInterfaceDetail can find the member and 0 means
    // none.
    data->reserved = index + 1;
    return true;
}

bool VirtualPc::getInterfaceDetail(PlatformHandle set, PlatformInterfaceData* data,
                                   PlatformInterfaceDetail* rec, uint32_t size, uint32_t* requiredSize) {
    CallScope scope(*this, "GetInterfaceDetail");
    HandleEntry* e = entry(set, HandleKind::InterfaceSet);
    // Null data or a zero reserved leaves the path empty, and the read then fails with
    // ERROR_INVALID_PARAMETER. The search ignores `present`, so a removed member still yields its
    // path.
    const size_t member = data ? data->reserved : 0;
    std::string path;
    if (e != nullptr && member >= 1 && member <= e->setMembers.size())
        for (auto& i : interfaces_)
            if (i->instance == e->setMembers[member - 1]) path = i->path;
    checkDetailCall(path, rec, size, requiredSize);
    const bool ok = readInterfaceDetail(path, rec, size, requiredSize);
    // A size query on a known path records the size it reported for that path.
    if (rec == nullptr && requiredSize != nullptr && !path.empty()) reportedDetailSizes_[path] = *requiredSize;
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
    // The fixed part plus the path and its NUL: a 20-character path needs the offset plus 21
    // bytes.
    const uint32_t need = static_cast<uint32_t>(PLATFORM_DETAIL_PATH_OFFSET + path.size() + 1);
    if (requiredSize) *requiredSize = need;
    if (rec == nullptr) {
        // A size query always returns false, with the required size already stored. Only when no
        // fault is injected is the error set to insufficient buffer.
        if (!consumeFault(FaultPoint::InterfaceSizeQuery, path)) setLastError(PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (consumeFault(FaultPoint::InterfaceDetailRead, path)) return false;
    // The record must be a live block that holds `size` bytes.
    auto block = liveRecords_.find(rec);
    // liveRecords_ maps a block's start to its size. A pointer that is not a known block start, or
    // whose block is smaller than `size`, counts as a bad buffer.
    if (block == liveRecords_.end() || block->second < size) {
        ++badBuffers_;
        setLastError(ERROR_NOACCESS);
        return false;
    }
    // cbSize must hold the record's fixed size, not the size of the whole buffer.
    if (rec->cbSize != PLATFORM_DETAIL_FIXED_SIZE) {
        setLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    if (size < need) {
        setLastError(PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // size is at least need and the block holds size bytes, so the path and its NUL fit.
    std::memcpy(rec->devicePath, path.c_str(), path.size() + 1);
    return true;
}

void VirtualPc::destroyInterfaceSet(PlatformHandle set) {
    CallScope scope(*this, "DestroyInterfaceSet");
    record({.name = "DestroyInterfaceSet", .handle = set});
    // Erases the handle only if it is an interface set; a handle of any other kind is left alone.
    if (entry(set, HandleKind::InterfaceSet)) handles_.erase(set);
}

}  // namespace vpc
