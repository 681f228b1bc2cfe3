// The virtual PC's registry: keys and values, and the calls that read and watch them.
#include "platform/virtual/pc_internals.h"

namespace vpc {

// ---------------------------------------------------------------------------
// Registry

VirtualPc::RegKey* VirtualPc::findKey(const std::string& path) {
    // Keys are stored under their lower-case path, so a lookup matches any letter case; null when
    // no such key exists.
    auto it = keys_.find(Lower(path));
    return it == keys_.end() ? nullptr : it->second.get();
}

// An existing key is returned as it is, with no bump. Otherwise each missing ancestor is made
// first, recursing on Parent until it is empty: "A\\B\\C" on an empty registry makes "A", then
// "A\\B", then "A\\B\\C". The key keeps the letter case it was first given.
VirtualPc::RegKey& VirtualPc::makeKey(const std::string& path) {
    const std::string lower = Lower(path);
    auto it = keys_.find(lower);
    if (it != keys_.end()) return *it->second;
    const std::string parent = Parent(path);
    if (!parent.empty()) makeKey(parent);
    auto key = std::make_unique<RegKey>();
    key->path = path;
    // The reference is taken before the unique_ptr moves into the map; the object itself stays
    // where it is, so the reference remains valid.
    RegKey& ref = *key;
    keys_[lower] = std::move(key);
    // A new key also bumps every existing ancestor, so a watcher on a parent wakes when a child
    // key appears.
    bumpKey(path);
    return ref;
}

// A change under a key is a change of the key and of every key above it.
void VirtualPc::bumpKey(const std::string& path) {
    // A function-local static, shared by every PC in the process, so each bump hands out a
    // strictly larger number; watchers only test it for inequality.
    static uint64_t generation = 0;
    // Walks from the key up through Parent until the path is empty, e.g. "a\\b" then "a";
    // ancestors that do not exist are skipped.
    for (std::string p = Lower(path); !p.empty(); p = Parent(p)) {
        auto it = keys_.find(p);
        if (it != keys_.end()) it->second->generation = ++generation;
    }
    // changed() runs once, after every generation on the path is updated.
    changed();
}

void VirtualPc::setRegistryString(const std::string& keyPath, const std::string& valueName,
                                  const std::string& value) {
    Lock lk(mutex_);
    // The value is stored as its bytes plus a terminating NUL, so "abc" is 4 bytes and
    // regQueryValue reports a size of 4.
    std::vector<uint8_t> data(value.begin(), value.end());
    data.push_back(0);
    // The map is keyed by the lower-case name and keeps the given name beside the data; setting it
    // again overwrites. The key and its parents are created if needed.
    makeKey(keyPath).values[Lower(valueName)] = {valueName, data};
    bumpKey(keyPath);
}

void VirtualPc::deleteRegistryValue(const std::string& keyPath, const std::string& valueName) {
    Lock lk(mutex_);
    // A missing key makes this a no-op with no bump; a missing value on an existing key still
    // bumps.
    if (RegKey* key = findKey(keyPath)) {
        key->values.erase(Lower(valueName));
        bumpKey(keyPath);
    }
}

// Creates the key if absent and bumps it, waking watchers of it and its ancestors without changing
// any value.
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
// Registry calls

int32_t VirtualPc::regOpenKey(PlatformHandle root, const char* path, uint32_t access, PlatformHandle* key) {
    CallScope scope(*this, "RegOpenKey");
    const std::string name = path ? path : "";
    // The check runs before any outcome is chosen, so a violation is noted even when the open
    // fails.
    checkRegOpen(root, access);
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
        // The handle keeps the lower-case path, not the key, so later calls look the key up again
        // and get ERROR_KEY_DELETED if it is gone.
        handles_[*key]->name = Lower(name);
    }
    // *key is read only on success, because nothing is written to it otherwise.
    record({.name = "RegOpenKey", .handle = result == 0 ? *key : PLATFORM_NO_HANDLE, .code = access,
            .text = name, .ok = result == 0});
    return result;
}

int32_t VirtualPc::regQueryValue(PlatformHandle key, const char* name, uint32_t* type, uint8_t* data,
                                 uint32_t* size) {
    CallScope scope(*this, "RegQueryValue");
    const std::string valueName = name ? name : "";
    checkRegQuery(data, size);
    // Recorded before the handle is checked, so failing queries are logged too; arg2 is the
    // caller's buffer size as passed in.
    record({.name = "RegQueryValue", .handle = key, .arg2 = size ? *size : 0, .text = valueName});
    HandleEntry* e = entry(key, HandleKind::Key);
    if (e == nullptr) return ERROR_INVALID_HANDLE;
    RegKey* k = findKey(e->name);
    if (k == nullptr) return ERROR_KEY_DELETED;
    auto it = k->values.find(Lower(valueName));
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    const std::vector<uint8_t>& value = it->second.second;
    if (type) *type = REG_SZ;
    // With no buffer, only the size is returned, with 0. A buffer that is too small gets the
    // needed size and ERROR_MORE_DATA, and nothing is copied: for a 4-byte value and *size 3,
    // *size becomes 4.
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
    CallScope scope(*this, "RegNotifyChange");
    HandleEntry* e = entry(key, HandleKind::Key);
    record({.name = "RegNotifyChange", .handle = key, .code = filter, .arg2 = subtree ? 1u : 0u,
            .arg3 = asynchronous ? 1u : 0u, .text = e ? e->name : ""});
    checkRegNotify(subtree, filter, event, asynchronous);
    if (e == nullptr) return ERROR_INVALID_HANDLE;
    // Only the synchronous form without an event is served; the others fail after being recorded
    // and checked.
    if (event != 0) return ERROR_INVALID_PARAMETER;
    if (asynchronous) return ERROR_INVALID_PARAMETER;
    RegKey* k = findKey(e->name);
    if (k == nullptr) return ERROR_KEY_DELETED;
    const std::string path = e->name;
    // Waits with no deadline until the key's generation changes or the key vanishes. A bump of
    // this key or any key below it counts, whatever subtree and filter say.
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
    CallScope scope(*this, "RegCloseKey");
    record({.name = "RegCloseKey", .handle = key});
    // A handle of another kind is refused here and stays open.
    if (entry(key, HandleKind::Key) == nullptr) return ERROR_INVALID_HANDLE;
    handles_.erase(key);
    return 0;
}

}  // namespace vpc
