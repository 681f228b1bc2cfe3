#include "platform/keep_loaded.h"

#include <dlfcn.h>

#include <atomic>

void Platform_KeepLibraryLoaded() {
    static std::atomic<bool> kept{false};
    if (kept.exchange(true)) return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Platform_KeepLibraryLoaded), &info) == 0 || info.dli_fname == nullptr) return;
    // A reference that is never given back, taken on the object already loaded.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
