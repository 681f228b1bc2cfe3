// The Windows form of keeping the library mapped: once a thread that runs for
// the life of the process has been started from this DLL, the module is pinned,
// so FreeLibrary by the application can no longer unmap the thread's code.
// Until then the DLL loads and unloads cleanly.
#include <atomic>

#include "platform/keep_loaded.h"
#include "platform/win32/windows_calls.h"

void Platform_KeepLibraryLoaded() {
    static std::atomic<bool> kept{false};
    if (kept.exchange(true)) return;
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&Platform_KeepLibraryLoaded), &self);
}
