// The virtual PC's bookkeeping: handles, the call log, injected faults, allocated records.
#include "platform/virtual/pc_internals.h"

namespace vpc {

// ---------------------------------------------------------------------------
// Bookkeeping

PlatformHandle VirtualPc::newHandle(HandleKind kind) {
    // Each new handle is 4 above the previous one, so handle values are never reused.
    const PlatformHandle handle = nextHandle_;
    nextHandle_ += 4;
    auto e = std::make_unique<HandleEntry>();
    e->kind = kind;
    handles_[handle] = std::move(e);
    // This count never goes down, even when the handle is closed.
    ++handlesEverOpened_[kind];
    return handle;
}

VirtualPc::HandleEntry* VirtualPc::entry(PlatformHandle handle, std::optional<HandleKind> kind) {
    auto it = handles_.find(handle);
    if (it == handles_.end()) return nullptr;
    // When a kind is given, a handle of another kind counts as not found.
    if (kind && it->second->kind != *kind) return nullptr;
    return it->second.get();
}

void VirtualPc::record(CallRecord rec) {
    // Calls are counted even when not recorded. Time and thread are filled in only when an
    // observer or the log will see the record.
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
        // The first rule for this point fires if its match is empty or appears in the key,
        // ignoring case.
        if (!rule.match.empty() && Lower(key).find(Lower(rule.match)) == std::string::npos) continue;
        if (error) *error = rule.error;
        setLastError(rule.error);
        // A rule with times of 0 fires on every call. One with times 2 fires twice and is then
        // removed. The function returns right after erasing the rule, so the iterator is not used
        // again.
        if (rule.times > 0 && --rule.times == 0) faults_.erase(it);
        return true;
    }
    return false;
}

// The error is thread-local, so each thread sees only its own.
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
    // An unknown handle reads as an event; isOpen tells the two cases apart.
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
// Allocated records

void* VirtualPc::globalAlloc(uint32_t flags, size_t size) {
    CallScope scope(*this, "GlobalAlloc");
    checkGlobalAlloc(flags);
    void* block = nullptr;
    if (!consumeFault(FaultPoint::GlobalAlloc, "")) {
        // A zero-size request still gets a 1-byte zeroed block, but 0 is recorded as its size.
        block = std::calloc(1, size == 0 ? 1 : size);
        liveRecords_[block] = size;
        ++recordsEverAllocated_;
    } else {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    // The handle field carries the block's address.
    record({.name = "GlobalAlloc", .handle = reinterpret_cast<PlatformHandle>(block), .code = flags,
            .arg2 = static_cast<uint32_t>(size), .ok = block != nullptr});
    return block;
}

void VirtualPc::globalFree(void* block) {
    CallScope scope(*this, "GlobalFree");
    record({.name = "GlobalFree", .handle = reinterpret_cast<PlatformHandle>(block)});
    auto it = liveRecords_.find(block);
    if (it == liveRecords_.end()) {
        // Unknown blocks, including ones already freed, are only counted and never passed to free.
        ++badFrees_;
        return;
    }
    std::free(block);
    liveRecords_.erase(it);
}

}  // namespace vpc
