/*
 * Walks a loaded module's import directory in memory to find one import by name and swap its
 * address-table slot. HookImport matches the DLL name without regard to case, then steps through
 * the name table and the address table side by side. ReplaceSlot makes the slot writable for the
 * write, puts the old protection back, and hands back the address that was there.
 */
#include "import_hooks.h"

static void* At(HMODULE module, DWORD rva) { return (BYTE*)module + rva; }

static void* ReplaceSlot(ULONG_PTR* slot, void* replacement) {
    DWORD protection;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return NULL;
    void* original = (void*)*slot;
    *slot = (ULONG_PTR)replacement;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
    return original;
}

void* HookImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    IMAGE_DOS_HEADER* dos = (IMAGE_DOS_HEADER*)module;
    IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)At(module, dos->e_lfanew);
    IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return NULL;
    for (IMAGE_IMPORT_DESCRIPTOR* d = (IMAGE_IMPORT_DESCRIPTOR*)At(module, directory.VirtualAddress); d->Name != 0;
         ++d) {
        /* A descriptor with no name table is skipped, since only names can be matched. */
        if (lstrcmpiA((const char*)At(module, d->Name), dll) != 0 || d->OriginalFirstThunk == 0) continue;
        IMAGE_THUNK_DATA* names = (IMAGE_THUNK_DATA*)At(module, d->OriginalFirstThunk);
        IMAGE_THUNK_DATA* addresses = (IMAGE_THUNK_DATA*)At(module, d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            /* Imports by ordinal carry no name to compare. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME* byName = (IMAGE_IMPORT_BY_NAME*)At(module, (DWORD)names->u1.AddressOfData);
            if (lstrcmpA((const char*)byName->Name, function) == 0)
                return ReplaceSlot(&addresses->u1.Function, replacement);
        }
    }
    return NULL;
}
