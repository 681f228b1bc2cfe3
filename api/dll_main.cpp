// The load entry of the Windows DLLs: Windows calls it when a process loads or
// unloads the library and when threads start or end; it hands every call to the
// library's own entry, which reports success and does nothing else.
#include "core/library_state.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
    return Library_LoadEntry(reason);
}
