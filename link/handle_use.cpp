// ThreadSanitizer does not model fences, and GCC warns of it at every one
// (-Wtsan) as a warning, not a fault: the words the fences order are atomics,
// so no race goes unseen here. Silenced before <atomic> is read, since the
// report stands in that header.
#if defined(__SANITIZE_THREAD__) && defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif

#include "link/handle_use.h"

#include <atomic>

#include "core/library_state.h"

// The two sides form a store-then-load pair each (the request marks, then reads
// the published handle; the watcher unpublishes, then reads the mark), with a
// full fence between, so at least one of them sees the other's store: either
// the request sees its handle unpublished, or the watcher sees it marked.

bool Link_BeginUse(PlatformHandle handle) {
    if (handle == PLATFORM_NO_HANDLE) return true;
    libState.handleInUse.store(handle, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (libState.deviceHandle == handle) return true;
    Link_EndUse();
    return false;
}

void Link_EndUse() { libState.handleInUse.store(PLATFORM_NO_HANDLE, std::memory_order_release); }

void Link_RetireHandle(PlatformHandle handle) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    while (libState.handleInUse.load(std::memory_order_acquire) == handle) Platform_Sleep(1);
    Platform_CloseHandle(handle);
}
