/* Corvane.dll on a staged machine under Wine (tests/windows/staged_machine.reg):
 *  - the serial device map names COM4 for "\Device\USBSER000"; COM4 leads to a
 *    pseudo-terminal on the Linux side, which checks the bytes that arrive;
 *  - one phone-class interface whose path opens but whose driver does not
 *    answer the interface-string request;
 *  - a disk whose path contains "Motorola" and one whose path does not.
 * The program puts recording functions between the DLL and the system calls it
 * imports, starts the watcher, and lets it run one whole cycle. When the watcher
 * begins its second cycle, the program checks what the first one did: every call
 * with the arguments the library passes, the order of the steps, no callback,
 * and no handle, key, interface set or record left open. With CORVANE_CAPTURE
 * set, also that the cycle's one driver request was captured to that file.
 *
 *   staged_smoke.exe PATH\TO\Corvane.dll
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <string.h>

#include "Corvane.h"
#include "check.h"
#include "import_hooks.h"

/* What staged_machine.reg and the stage script set up. */
#define STAGED_PORT "COM4"
/* Path fragments that Find matches against CreateFileA paths, with both sides lowered: the
   phone-class interface, the disk that must be opened, and the disk that must not be. */
#define PHONE_PATH_PART "vid_22b8&pid_4902"
#define PHONE_DISK_PATH_PART "ven_motorola"
#define OTHER_DISK_PATH_PART "ven_generic"

/* Compared byte for byte with the GUID that each SetupDiGetClassDevsA hook keeps in its data, to
   tell the phone-class set from the disk set. */
static const GUID PHONE_INTERFACE_CLASS = {0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}};
static const GUID DISK_INTERFACE_CLASS = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

/* One cycle: 1000 ms, the disks, the port, 5000 ms, then discovery with the
 * 5000 ms string request; the second cycle starts well within this. */
#define CYCLE_TIMEOUT_MS 40000

/* ------------------------------------------------------------------------- */
/* The record of calls */

typedef struct Call {
    const char* name;
    ULONG_PTR handle;    /* the handle the call used or returned */
    ULONG_PTR args[6];   /* its numeric arguments, per call */
    char text[300];      /* path, key or value name */
    BYTE data[64];       /* input bytes */
    /* The length the caller passed, which may be more than the 64 bytes kept in data. */
    DWORD dataLength;
    /* Success by each function's own rule: a valid handle, TRUE, NULL from GlobalFree, or
       ERROR_SUCCESS. */
    BOOL ok;
    /* GetLastError or the registry status where the hook keeps one; otherwise 0, because Record
       clears the entry. */
    DWORD error;
} Call;

/* Room for the first cycle's calls; main reports a count that reaches it. */
#define MAX_CALLS 1024
static Call calls[MAX_CALLS];
/* Raised atomically by every hook, from whichever thread the DLL calls on, and it keeps counting
   past MAX_CALLS. */
static volatile LONG callCount;
/* Set once by Hook_Sleep to the count at the second cycle's pause; -1 until then. */
static volatile LONG callsAtSecondCycle = -1;
/* Manual-reset event that main waits on and Hook_Sleep signals. */
static HANDLE secondCycle;
static volatile LONG sleepsOfCycleStart;
/* Counts OnStatus calls; the run expects none. */
static volatile LONG callbacks;

/* Claims the next slot atomically, so calls from several threads never share one. Past MAX_CALLS,
   every call writes the single overflow entry instead, which keeps the hooks working. The slot is
   zeroed, so any field a hook does not set reads as 0 or FALSE. */
static Call* Record(const char* name) {
    LONG index = InterlockedIncrement(&callCount) - 1;
    static Call overflow;
    Call* call = index < MAX_CALLS ? &calls[index] : &overflow;
    memset(call, 0, sizeof *call);
    call->name = name;
    return call;
}

/* Copies at most 299 characters plus the terminator; a NULL text leaves the zeroed field empty. */
static void KeepText(Call* call, const char* text) {
    if (text != NULL) lstrcpynA(call->text, text, sizeof call->text);
}

/* Keeps the full length but only the first 64 bytes. For example, an 11-byte write is kept whole,
   while a 100-byte block is cut at 64 and dataLength still says 100. */
static void KeepData(Call* call, const void* data, DWORD length) {
    call->dataLength = length;
    if (data != NULL) memcpy(call->data, data, length < sizeof call->data ? length : sizeof call->data);
}

/* ------------------------------------------------------------------------- */
/* The recording functions: each calls the system and records the call. */

#define ORIGINAL(type, name) static type original_##name

/* Each hook calls through original_<name>, which HOOK fills with the address the DLL imported
   before its slot was replaced. */
typedef HANDLE(WINAPI* CreateFileAFn)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
ORIGINAL(CreateFileAFn, CreateFileA);
/* Calls the system first and records afterwards, so the entry's handle is the one returned. The
   last error is saved right after the call and set again before returning, so the recording work
   in between cannot change what the DLL reads. args[4] is the template handle; args[5] records
   whether security attributes were passed. */
static HANDLE WINAPI Hook_CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE templateFile) {
    HANDLE h = original_CreateFileA(path, access, share, security, disposition, flags, templateFile);
    DWORD error = GetLastError();
    Call* c = Record("CreateFileA");
    KeepText(c, path);
    c->args[0] = access;
    c->args[1] = share;
    c->args[2] = disposition;
    c->args[3] = flags;
    c->args[4] = (ULONG_PTR)templateFile;
    c->args[5] = security != NULL;
    c->handle = (ULONG_PTR)h;
    c->ok = h != INVALID_HANDLE_VALUE;
    c->error = error;
    SetLastError(error);
    return h;
}

typedef BOOL(WINAPI* CloseHandleFn)(HANDLE);
ORIGINAL(CloseHandleFn, CloseHandle);
/* The entry is claimed before the handle is closed; FindOn later pairs it with its open by handle
   value. */
static BOOL WINAPI Hook_CloseHandle(HANDLE h) {
    Call* c = Record("CloseHandle");
    c->handle = (ULONG_PTR)h;
    return c->ok = original_CloseHandle(h);
}

typedef HANDLE(WINAPI* CreateEventAFn)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
ORIGINAL(CreateEventAFn, CreateEventA);
/* args[2] and args[3] record only whether a name and security attributes were passed, which is all
   the discovery check asks of the event. */
static HANDLE WINAPI Hook_CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                       LPCSTR name) {
    HANDLE h = original_CreateEventA(security, manualReset, initialState, name);
    Call* c = Record("CreateEventA");
    c->args[0] = manualReset;
    c->args[1] = initialState;
    c->args[2] = name != NULL;
    c->args[3] = security != NULL;
    c->handle = (ULONG_PTR)h;
    c->ok = h != NULL;
    return h;
}

typedef BOOL(WINAPI* DeviceIoControlFn)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
ORIGINAL(DeviceIoControlFn, DeviceIoControl);
/* Records and keeps the input before the system call: when input and output are one buffer (marked
   in args[5]), the driver's answer would otherwise overwrite the bytes as sent. args[4] keeps the
   overlapped record's event so it can be compared with the handle CreateEventA returned. */
static BOOL WINAPI Hook_DeviceIoControl(HANDLE h, DWORD code, LPVOID input, DWORD inputLength, LPVOID output,
                                        DWORD outputSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    Call* c = Record("DeviceIoControl");
    c->handle = (ULONG_PTR)h;
    c->args[0] = code;
    c->args[1] = inputLength;
    c->args[2] = outputSize;
    c->args[3] = overlapped != NULL;
    c->args[4] = overlapped != NULL ? (ULONG_PTR)overlapped->hEvent : 0;
    c->args[5] = input != NULL && input == output;
    KeepData(c, input, inputLength);
    BOOL ok = original_DeviceIoControl(h, code, input, inputLength, output, outputSize, returned, overlapped);
    /* The error is read even on success and set again, so the DLL sees what the system left. */
    c->error = GetLastError();
    c->ok = ok;
    SetLastError(c->error);
    return ok;
}

typedef BOOL(WINAPI* CancelIoFn)(HANDLE);
ORIGINAL(CancelIoFn, CancelIo);
static BOOL WINAPI Hook_CancelIo(HANDLE h) {
    Call* c = Record("CancelIo");
    c->handle = (ULONG_PTR)h;
    return c->ok = original_CancelIo(h);
}

typedef BOOL(WINAPI* WriteFileFn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
ORIGINAL(WriteFileFn, WriteFile);
/* Keeps up to 64 bytes of what is written, before the call; args[1] records whether the write was
   overlapped. */
static BOOL WINAPI Hook_WriteFile(HANDLE h, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
    Call* c = Record("WriteFile");
    c->handle = (ULONG_PTR)h;
    c->args[0] = length;
    c->args[1] = overlapped != NULL;
    KeepData(c, data, length);
    return c->ok = original_WriteFile(h, data, length, written, overlapped);
}

typedef HGLOBAL(WINAPI* GlobalAllocFn)(UINT, SIZE_T);
ORIGINAL(GlobalAllocFn, GlobalAlloc);
/* The returned block is the handle that CheckNothingLeft pairs with a later GlobalFree. */
static HGLOBAL WINAPI Hook_GlobalAlloc(UINT flags, SIZE_T size) {
    HGLOBAL block = original_GlobalAlloc(flags, size);
    Call* c = Record("GlobalAlloc");
    c->args[0] = flags;
    c->args[1] = size;
    c->handle = (ULONG_PTR)block;
    c->ok = block != NULL;
    return block;
}

typedef HGLOBAL(WINAPI* GlobalFreeFn)(HGLOBAL);
ORIGINAL(GlobalFreeFn, GlobalFree);
static HGLOBAL WINAPI Hook_GlobalFree(HGLOBAL block) {
    Call* c = Record("GlobalFree");
    c->handle = (ULONG_PTR)block;
    HGLOBAL result = original_GlobalFree(block);
    /* GlobalFree returns NULL on success and the block itself on failure. */
    c->ok = result == NULL;
    return result;
}

typedef void(WINAPI* SleepFn)(DWORD);
ORIGINAL(SleepFn, Sleep);
/* Records the pause before sleeping. Every 1000 ms pause counts as a cycle start. The second one
   takes the call count, which includes this Sleep's own entry, and wakes main while the DLL's
   thread sleeps on. */
static void WINAPI Hook_Sleep(DWORD ms) {
    Call* c = Record("Sleep");
    c->args[0] = ms;
    /* The pause that starts each cycle: at the second, the first cycle is over. */
    if (ms == 1000 && InterlockedIncrement(&sleepsOfCycleStart) == 2) {
        /* Stored before SetEvent, so main reads the count only after it has been set. */
        callsAtSecondCycle = callCount;
        SetEvent(secondCycle);
    }
    original_Sleep(ms);
}

typedef HDEVINFO(WINAPI* GetClassDevsFn)(const GUID*, PCSTR, HWND, DWORD);
ORIGINAL(GetClassDevsFn, SetupDiGetClassDevsA);
/* Keeps the class GUID as data for FindSetOf; args[1] and args[2] record only whether an
   enumerator or a window was passed. */
static HDEVINFO WINAPI Hook_SetupDiGetClassDevsA(const GUID* cls, PCSTR enumerator, HWND window, DWORD flags) {
    HDEVINFO set = original_SetupDiGetClassDevsA(cls, enumerator, window, flags);
    Call* c = Record("SetupDiGetClassDevsA");
    KeepData(c, cls, sizeof *cls);
    c->args[0] = flags;
    c->args[1] = enumerator != NULL;
    c->args[2] = window != NULL;
    c->handle = (ULONG_PTR)set;
    c->ok = set != INVALID_HANDLE_VALUE;
    return set;
}

typedef BOOL(WINAPI* DestroyListFn)(HDEVINFO);
ORIGINAL(DestroyListFn, SetupDiDestroyDeviceInfoList);
static BOOL WINAPI Hook_SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    Call* c = Record("SetupDiDestroyDeviceInfoList");
    c->handle = (ULONG_PTR)set;
    return c->ok = original_SetupDiDestroyDeviceInfoList(set);
}

typedef LONG(WINAPI* RegOpenKeyExAFn)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
ORIGINAL(RegOpenKeyExAFn, RegOpenKeyExA);
/* The opened key becomes the entry's handle only on success; a failed open records handle 0 and
   keeps the status as its error. */
static LONG WINAPI Hook_RegOpenKeyExA(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key) {
    LONG status = original_RegOpenKeyExA(root, path, options, access, key);
    Call* c = Record("RegOpenKeyExA");
    KeepText(c, path);
    c->args[0] = (ULONG_PTR)root;
    c->args[1] = options;
    c->args[2] = access;
    c->ok = status == ERROR_SUCCESS;
    c->error = (DWORD)status;
    c->handle = c->ok ? (ULONG_PTR)*key : 0;
    return status;
}

typedef LONG(WINAPI* RegQueryValueExAFn)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
ORIGINAL(RegQueryValueExAFn, RegQueryValueExA);
static LONG WINAPI Hook_RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                         LPDWORD size) {
    /* Records before the call, because the system overwrites *size with the length read. args[1]
       therefore keeps the size the DLL offered, e.g. 256, not the bytes returned. The value's
       bytes are kept only on success and only when the DLL asked for them. */
    Call* c = Record("RegQueryValueExA");
    KeepText(c, name);
    c->handle = (ULONG_PTR)key;
    c->args[0] = reserved != NULL;
    c->args[1] = size != NULL ? *size : 0;
    LONG status = original_RegQueryValueExA(key, name, reserved, type, data, size);
    c->ok = status == ERROR_SUCCESS;
    c->error = (DWORD)status;
    if (c->ok && data != NULL && size != NULL) KeepData(c, data, *size);
    return status;
}

typedef LONG(WINAPI* RegCloseKeyFn)(HKEY);
ORIGINAL(RegCloseKeyFn, RegCloseKey);
/* Recorded whether or not the close succeeds; CheckNothingLeft looks only for the entry. */
static LONG WINAPI Hook_RegCloseKey(HKEY key) {
    Call* c = Record("RegCloseKey");
    c->handle = (ULONG_PTR)key;
    LONG status = original_RegCloseKey(key);
    c->ok = status == ERROR_SUCCESS;
    return status;
}

typedef LONG(WINAPI* RegNotifyFn)(HKEY, BOOL, DWORD, HANDLE, BOOL);
ORIGINAL(RegNotifyFn, RegNotifyChangeKeyValue);
/* Only the key is recorded: CheckNothingLeft fails the run if this call appears in the first cycle
   at all. */
static LONG WINAPI Hook_RegNotifyChangeKeyValue(HKEY key, BOOL subtree, DWORD filter, HANDLE event, BOOL async) {
    Call* c = Record("RegNotifyChangeKeyValue");
    c->handle = (ULONG_PTR)key;
    return original_RegNotifyChangeKeyValue(key, subtree, filter, event, async);
}

/* When the module does not import the function by name, *original stays NULL and the slot is left
   unchanged; the failed check then stops main before P2K_Init. */
static void Hook(HMODULE library, const char* dll, const char* function, void* replacement, void** original) {
    *original = HookImport(library, dll, function, replacement);
    CHECK(*original != NULL, "Corvane.dll does not import %s from %s", function, dll);
}

/* Pastes the one name into the string, the hook and the original pointer, so the three cannot
   disagree. */
#define HOOK(dll, name) Hook(library, dll, #name, (void*)Hook_##name, (void**)&original_##name)

/* Patches only the DLL's own import table, so this program's own calls to the same functions go
   straight to the system and stay out of the record. */
static void HookTheDll(HMODULE library) {
    HOOK("kernel32.dll", CreateFileA);
    HOOK("kernel32.dll", CloseHandle);
    HOOK("kernel32.dll", CreateEventA);
    HOOK("kernel32.dll", DeviceIoControl);
    HOOK("kernel32.dll", CancelIo);
    HOOK("kernel32.dll", WriteFile);
    HOOK("kernel32.dll", GlobalAlloc);
    HOOK("kernel32.dll", GlobalFree);
    HOOK("kernel32.dll", Sleep);
    HOOK("setupapi.dll", SetupDiGetClassDevsA);
    HOOK("setupapi.dll", SetupDiDestroyDeviceInfoList);
    HOOK("advapi32.dll", RegOpenKeyExA);
    HOOK("advapi32.dll", RegQueryValueExA);
    HOOK("advapi32.dll", RegCloseKey);
    HOOK("advapi32.dll", RegNotifyChangeKeyValue);
}

/* ------------------------------------------------------------------------- */
/* Looking through the record of the first cycle */

static LONG firstCycleEnd;

/* The first call named `name` at or after `from` whose text contains `part` (any
 * letter case; NULL: any), or -1. */
static LONG Find(LONG from, const char* name, const char* part) {
    /* Searches only the first cycle's entries. Both strings are copied and lowered with
       CharLowerA, so a path containing VID_22B8&PID_4902 matches the fragment vid_22b8&pid_4902. A
       fragment longer than 63 characters is cut before the search. */
    for (LONG i = from; i < firstCycleEnd; ++i) {
        if (strcmp(calls[i].name, name) != 0) continue;
        if (part == NULL) return i;
        char text[sizeof calls[i].text];
        char wanted[64];
        lstrcpynA(text, calls[i].text, sizeof text);
        lstrcpynA(wanted, part, sizeof wanted);
        CharLowerA(text);
        CharLowerA(wanted);
        if (strstr(text, wanted) != NULL) return i;
    }
    return -1;
}

/* Matches by handle value, to pair a call with the open, set or key it used. */
static LONG FindOn(LONG from, const char* name, ULONG_PTR handle) {
    for (LONG i = from; i < firstCycleEnd; ++i)
        if (strcmp(calls[i].name, name) == 0 && calls[i].handle == handle) return i;
    return -1;
}

/* Always searches from the first entry and returns the first set asked for with that class. */
static LONG FindSetOf(const GUID* cls) {
    for (LONG i = 0; i < firstCycleEnd; ++i)
        if (strcmp(calls[i].name, "SetupDiGetClassDevsA") == 0 && memcmp(calls[i].data, cls, sizeof *cls) == 0)
            return i;
    return -1;
}

/* The flags are checked against both the SDK names and the literal 0x12, so the headers and the
   expected number must agree. */
static void CheckInterfaceSet(LONG i, const char* what) {
    CHECK(i >= 0, "no interface set of the %s class was asked for", what);
    /* Without an entry there is nothing more to check. */
    if (i < 0) return;
    CHECK(calls[i].args[0] == (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) && calls[i].args[0] == 0x12,
          "%s set: flags 0x%lx", what, (unsigned long)calls[i].args[0]);
    CHECK(!calls[i].args[1] && !calls[i].args[2], "%s set: an enumerator or window was passed", what);
    CHECK(calls[i].ok, "%s set: SetupDiGetClassDevsA failed", what);
}

/* The disk pass: the Motorola disk opened without buffering, sent the vendor
 * command once, closed; the other disk never opened. */
static LONG CheckDiskPass(void) {
    LONG set = FindSetOf(&DISK_INTERFACE_CLASS);
    CheckInterfaceSet(set, "disk");
    /* The disk pass is expected first (main checks the order), so the searches start at the first
       entry. */
    LONG open = Find(0, "CreateFileA", PHONE_DISK_PATH_PART);
    CHECK(open >= 0, "the disk whose path contains motorola was not opened");
    CHECK(Find(0, "CreateFileA", OTHER_DISK_PATH_PART) < 0, "a disk without motorola in its path was opened");
    if (open < 0) return -1;
    const Call* o = &calls[open];
    CHECK(o->ok, "opening %s failed: %lu", o->text, o->error);
    /* args[4] of 0 and args[5] of 0 mean no template file and no security attributes. */
    CHECK(o->args[0] == (GENERIC_READ | GENERIC_WRITE) && o->args[1] == (FILE_SHARE_READ | FILE_SHARE_WRITE) &&
              o->args[2] == OPEN_EXISTING && o->args[3] == FILE_FLAG_NO_BUFFERING && o->args[4] == 0 && !o->args[5],
          "disk open: access 0x%lx share %lu disposition %lu flags 0x%lx", (unsigned long)o->args[0],
          (unsigned long)o->args[1], (unsigned long)o->args[2], (unsigned long)o->args[3]);

    /* Searching from the open on its handle finds the request sent on this disk, not one sent on
       another handle. */
    LONG request = FindOn(open, "DeviceIoControl", o->handle);
    CHECK(request >= 0, "the Motorola disk was not sent the SCSI request");
    if (request >= 0) {
        const Call* r = &calls[request];
        /* The code must match both the SDK name and the literal, and both sizes must be the
           block's own size, because the block goes in and comes back whole. */
        CHECK(r->args[0] == IOCTL_SCSI_PASS_THROUGH_DIRECT && r->args[0] == 0x4D014, "control code 0x%lx",
              (unsigned long)r->args[0]);
        CHECK(r->args[1] == sizeof(SCSI_PASS_THROUGH_DIRECT) && r->args[2] == sizeof(SCSI_PASS_THROUGH_DIRECT),
              "request sizes %lu and %lu", (unsigned long)r->args[1], (unsigned long)r->args[2]);
        /* Checked only in a 32-bit build, where the block must be 44 bytes. */
        CHECK(sizeof(void*) != 4 || sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "32-bit block is not 44 bytes");
        CHECK(r->args[5], "the block is not both input and output");
        CHECK(!r->args[3], "the SCSI request went with an overlapped record");
        SCSI_PASS_THROUGH_DIRECT block;
        /* The kept input is the block as the DLL built it, since the hook keeps it before the
           driver answers. */
        memcpy(&block, r->data, sizeof block);
        /* All 16 bytes of Cdb are compared even though CdbLength is 12, so the bytes past the
           command must be zero. */
        static const UCHAR cdb[16] = {0xD6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0};
        CHECK(block.Length == sizeof block && block.ScsiStatus == 0 && block.PathId == 0 && block.TargetId == 0 &&
                  block.Lun == 0 && block.CdbLength == 12 && block.SenseInfoLength == 0 && block.DataIn == 1 &&
                  block.DataTransferLength == 0 && block.TimeOutValue == 25 && block.DataBuffer == NULL &&
                  block.SenseInfoOffset == 0 && memcmp(block.Cdb, cdb, sizeof cdb) == 0,
              "the request block does not carry the vendor command's values");
    }
    CHECK(FindOn(open, "CloseHandle", o->handle) >= 0, "the disk handle was not closed");
    /* A missing disk set (set < 0) has already failed above, so only a found set is checked for
       its destroy. */
    CHECK(set < 0 || FindOn(set, "SetupDiDestroyDeviceInfoList", calls[set].handle) >= 0,
          "the disk interface set was not destroyed");
    return request;
}

/* The serial device map: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM read for reading,
 * the first USB modem's value read into the 256-byte name area. */
static LONG CheckPortLookup(void) {
    /* Find matches the key path without regard to case; the exact spelling is checked next. */
    LONG open = Find(0, "RegOpenKeyExA", "HARDWARE\\DEVICEMAP\\SERIALCOMM");
    CHECK(open >= 0, "the serial device map was not opened");
    if (open < 0) return -1;
    const Call* o = &calls[open];
    CHECK(strcmp(o->text, "HARDWARE\\DEVICEMAP\\SERIALCOMM") == 0, "key text %s", o->text);
    CHECK((HKEY)o->args[0] == HKEY_LOCAL_MACHINE, "the map was not looked for under HKEY_LOCAL_MACHINE");
    /* No options, and access must equal both KEY_READ and its literal. */
    CHECK(o->args[1] == 0 && o->args[2] == KEY_READ && o->args[2] == 0x20019, "options %lu access 0x%lx",
          (unsigned long)o->args[1], (unsigned long)o->args[2]);
    CHECK(o->ok, "the staged serial device map could not be opened: %lu", o->error);
    /* The query must use the key handle this open returned, and come after it. */
    LONG query = FindOn(open, "RegQueryValueExA", o->handle);
    CHECK(query >= 0, "the USB modem's value was not read");
    if (query >= 0) {
        const Call* q = &calls[query];
        CHECK(strcmp(q->text, "\\Device\\USBSER000") == 0, "value name %s", q->text);
        /* args[1] is the size offered before the call: the 256-byte name area. */
        CHECK(!q->args[0] && q->args[1] == 256, "reserved %lu, size %lu", (unsigned long)q->args[0],
              (unsigned long)q->args[1]);
        /* The data is compared as a string with the port that the staged map gives the USB modem
           value. */
        CHECK(q->ok && strcmp((const char*)q->data, STAGED_PORT) == 0, "the value read was not %s", STAGED_PORT);
    }
    CHECK(FindOn(open, "RegCloseKey", o->handle) >= 0, "the serial device map key was not closed");
    /* Returns the open's index, from which the mode command is searched for. */
    return open;
}

/* The mode command: the port opened without sharing, first with CREATE_NEW;
 * where the system refuses that for an existing port (error 80, as Wine does),
 * with OPEN_EXISTING; then the 11 bytes of at+mode=8 and a close. */
static LONG CheckModeCommand(LONG from) {
    /* Searching from the lookup keeps an earlier open of the same name from being taken as the
       mode command's. */
    LONG first = Find(from, "CreateFileA", STAGED_PORT);
    CHECK(first >= 0, "the port %s was not opened", STAGED_PORT);
    if (first < 0) return -1;
    const Call* f = &calls[first];
    CHECK(strcmp(f->text, STAGED_PORT) == 0, "port name %s", f->text);
    /* No sharing, no flags, and a template handle of exactly INVALID_HANDLE_VALUE, as the DLL
       passes it. */
    CHECK(f->args[0] == (GENERIC_READ | GENERIC_WRITE) && f->args[1] == 0 && f->args[2] == CREATE_NEW &&
              f->args[3] == 0 && (HANDLE)f->args[4] == INVALID_HANDLE_VALUE && !f->args[5],
          "port open: access 0x%lx share %lu disposition %lu flags 0x%lx", (unsigned long)f->args[0],
          (unsigned long)f->args[1], (unsigned long)f->args[2], (unsigned long)f->args[3]);
    LONG opened = first;
    /* When CREATE_NEW fails, it must fail with ERROR_FILE_EXISTS, and the very next recorded call
       must be the retry. For example, a failed open at entry 40 needs the OPEN_EXISTING open at
       entry 41, with nothing recorded between. */
    if (!f->ok) {
        CHECK(f->error == ERROR_FILE_EXISTS, "CREATE_NEW on the port failed with %lu", f->error);
        opened = Find(first + 1, "CreateFileA", STAGED_PORT);
        CHECK(opened == first + 1, "no OPEN_EXISTING open right after error 80");
        /* Only a missing retry stops here; a retry that came later is still followed. */
        if (opened < 0) return -1;
        const Call* a = &calls[opened];
        CHECK(a->args[0] == (GENERIC_READ | GENERIC_WRITE) && a->args[1] == 0 && a->args[2] == OPEN_EXISTING &&
                  a->args[3] == 0,
              "second port open: access 0x%lx share %lu disposition %lu", (unsigned long)a->args[0],
              (unsigned long)a->args[1], (unsigned long)a->args[2]);
        CHECK(a->ok, "OPEN_EXISTING on the port failed: %lu", a->error);
    }
    /* From here on, whichever of the two opens succeeded supplies the handle. */
    const Call* o = &calls[opened];
    LONG write = FindOn(opened, "WriteFile", o->handle);
    CHECK(write >= 0, "nothing was written to the port");
    if (write >= 0) {
        const Call* w = &calls[write];
        /* Exactly 11 bytes, compared with the kept data, written without an overlapped record. */
        CHECK(w->args[0] == 11 && memcmp(w->data, "at+mode=8\r\n", 11) == 0 && !w->args[1],
              "the port was not written the 11 bytes of at+mode=8");
        CHECK(w->ok, "the write to the port failed");
    }
    CHECK(FindOn(opened, "CloseHandle", o->handle) >= 0, "the port was not closed");
    /* Returns the write's index, after which main looks for the 5000 ms pause. */
    return write;
}

/* Discovery: the phone-class interface opened shared, its interface string
 * asked for with an event of its own and the overlapped record; the request
 * does not complete there, so it is cancelled, and the interface closed. */
static LONG CheckDiscovery(LONG from) {
    /* from is the 5000 ms pause, so the phone-class set must be asked for after it. */
    LONG set = FindSetOf(&PHONE_INTERFACE_CLASS);
    CheckInterfaceSet(set, "phone");
    CHECK(set > from, "discovery did not come after the mode command");
    LONG open = Find(0, "CreateFileA", PHONE_PATH_PART);
    CHECK(open >= 0, "the phone-class interface was not opened");
    if (open < 0) return -1;
    const Call* o = &calls[open];
    CHECK(o->ok, "opening %s failed: %lu", o->text, o->error);
    CHECK(o->args[0] == (GENERIC_READ | GENERIC_WRITE) && o->args[1] == (FILE_SHARE_READ | FILE_SHARE_WRITE) &&
              o->args[2] == OPEN_EXISTING && o->args[3] == 0 && o->args[4] == 0,
          "interface open: access 0x%lx share %lu disposition %lu flags 0x%lx", (unsigned long)o->args[0],
          (unsigned long)o->args[1], (unsigned long)o->args[2], (unsigned long)o->args[3]);

    /* The first CreateEventA after the open is taken as the request's event, and it must come
       before the request. */
    LONG event = Find(open, "CreateEventA", NULL);
    LONG request = FindOn(open, "DeviceIoControl", o->handle);
    CHECK(event >= 0 && request > event, "no event made before the string request");
    if (event >= 0 && request > event) {
        const Call* e = &calls[event];
        /* args[0] is manual reset and args[1] the initial state; args[2] and args[3] record
           whether a name and security attributes were passed. */
        CHECK(e->args[0] == TRUE && e->args[1] == FALSE && !e->args[2] && !e->args[3],
              "the event is not unnamed, manual-reset and not signalled");
        const Call* r = &calls[request];
        /* The code, the two input bytes, the 261-byte output size and the overlapped record are
           checked as the DLL passes them; the driver's answer is not read. */
        CHECK(r->args[0] == 0x80002010, "string request code 0x%lx", (unsigned long)r->args[0]);
        CHECK(r->args[1] == 2 && r->data[0] == 0x02 && r->data[1] == 0x01, "string request input");
        CHECK(r->args[2] == 261, "string request output size %lu", (unsigned long)r->args[2]);
        /* The event kept from the overlapped record must be the handle CreateEventA returned. */
        CHECK(r->args[3] && r->args[4] == e->handle, "the request does not carry the event in its overlapped record");
        /* Both the cancel and the event's close must come after the request. */
        CHECK(FindOn(request, "CancelIo", o->handle) >= 0, "the unanswered request was not cancelled");
        CHECK(FindOn(request, "CloseHandle", e->handle) >= 0, "the request's event was not closed");
    }
    CHECK(FindOn(open, "CloseHandle", o->handle) >= 0, "the interface that did not match was not closed");
    return request;
}

/* The capture file CORVANE_CAPTURE names, or "" when the variable is unset. */
static char capturePath[MAX_PATH];

/* True for a CreateFileA entry whose whole path equals the capture path in any letter case; always
   false when capture is off. */
static BOOL IsCaptureFile(LONG i) {
    return capturePath[0] != '\0' && strcmp(calls[i].name, "CreateFileA") == 0 &&
           lstrcmpiA(calls[i].text, capturePath) == 0;
}

/* With CORVANE_CAPTURE set, the string request is captured: the file opened
 * once for appending, shared, created if need be; a section start, then the
 * request's submission and its end as two packet blocks. The file stays open
 * for the rest of the process. A file that cannot be opened is tried once. */
static void CheckCapture(void) {
    /* The four bytes each capture write must start with, in order: a section start, then two
       packet blocks. */
    static const BYTE SECTION_START[4] = {0x0A, 0x0D, 0x0D, 0x0A};
    static const BYTE PACKET_BLOCK[4] = {0x06, 0x00, 0x00, 0x00};
    if (capturePath[0] == '\0') return;
    LONG open = -1;
    /* Every matching open in the cycle is visited, so a second open fails the check. */
    for (LONG i = 0; i < firstCycleEnd; ++i) {
        if (!IsCaptureFile(i)) continue;
        CHECK(open < 0, "the capture file was opened more than once");
        open = i;
    }
    CHECK(open >= 0, "the capture file %s was not opened", capturePath);
    if (open < 0) return;
    const Call* o = &calls[open];
    CHECK(o->args[0] == FILE_APPEND_DATA && o->args[1] == (FILE_SHARE_READ | FILE_SHARE_WRITE) &&
              o->args[2] == OPEN_ALWAYS,
          "capture file open: access 0x%lx share %lu disposition %lu", (unsigned long)o->args[0],
          (unsigned long)o->args[1], (unsigned long)o->args[2]);
    /* A file that cannot be made (the stage names one in a missing folder) is
     * not tried again: the capture is off for the process. */
    if (!o->ok) return;
    /* Each expected block is looked for after the previous write on the file's handle, so the
       blocks must come in this order; other calls may lie between them. */
    static const BYTE* const expected[] = {SECTION_START, PACKET_BLOCK, PACKET_BLOCK};
    LONG write = open;
    for (size_t n = 0; n < sizeof expected / sizeof expected[0]; ++n) {
        write = FindOn(write + 1, "WriteFile", o->handle);
        CHECK(write >= 0, "capture write %u missing", (unsigned)n + 1);
        if (write < 0) return;
        CHECK(calls[write].ok && calls[write].dataLength >= 4 && memcmp(calls[write].data, expected[n], 4) == 0,
              "capture write %u is not the block expected", (unsigned)n + 1);
    }
    /* No fourth write on the handle within the cycle. */
    CHECK(FindOn(write + 1, "WriteFile", o->handle) < 0, "more than the string request was captured");
    /* The file must stay open: no close on its handle within the cycle. */
    CHECK(FindOn(open, "CloseHandle", o->handle) < 0, "the capture file was closed in the cycle");
}

/* Everything opened or allocated in the cycle was given back (but the
 * capture file, kept for the process). */
static void CheckNothingLeft(void) {
    /* Each kind of open and the call that gives it back; events are closed with CloseHandle, like
       files. */
    static const struct {
        const char* open;
        const char* close;
    } pairs[] = {
        {"CreateFileA", "CloseHandle"},
        {"CreateEventA", "CloseHandle"},
        {"RegOpenKeyExA", "RegCloseKey"},
        {"SetupDiGetClassDevsA", "SetupDiDestroyDeviceInfoList"},
        {"GlobalAlloc", "GlobalFree"},
    };
    int opened = 0;
    for (LONG i = 0; i < firstCycleEnd; ++i)
        for (size_t p = 0; p < sizeof pairs / sizeof pairs[0]; ++p) {
            /* Failed opens give nothing back and are skipped, as is the capture file, which is
               kept for the process. */
            if (strcmp(calls[i].name, pairs[p].open) != 0 || !calls[i].ok || IsCaptureFile(i)) continue;
            ++opened;
            /* The close must come later and carry the same handle value. */
            CHECK(FindOn(i + 1, pairs[p].close, calls[i].handle) >= 0, "%s (%s) left open: %p", pairs[p].open,
                  calls[i].text, (void*)calls[i].handle);
        }
    /* At least 10 successful opens of all kinds together, so a record that missed most of the
       cycle cannot pass by having nothing to check. */
    CHECK(opened >= 10, "only %d handles, keys, sets and records were seen", opened);
    /* Checked anywhere in the first cycle. */
    CHECK(Find(0, "RegNotifyChangeKeyValue", NULL) < 0, "the watcher waited on a phone key without a phone");
}

/* Only counts calls; the status value is not looked at. */
static void CORVANE_CALL OnStatus(int32_t status) {
    (void)status;
    InterlockedIncrement(&callbacks);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: staged_smoke.exe Corvane.dll\n");
        return 2;
    }
    /* The DLL is loaded at run time, so its exports come through GetProcAddress and its import
       table can be patched before P2K_Init runs. */
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("cannot load %s: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    typedef int32_t(CORVANE_CALL * InitFn)(StatusCallback);
    typedef int32_t(CORVANE_CALL * GetStatusFn)(void);
    /* Cast through a plain function pointer to go from FARPROC to the export's type. */
    InitFn init = (InitFn)(void (*)(void))GetProcAddress(library, "P2K_Init");
    GetStatusFn getStatus = (GetStatusFn)(void (*)(void))GetProcAddress(library, "P2K_GetStatus");
    /* Manual reset, so a signal stays set even if it comes before main starts waiting. */
    secondCycle = CreateEventA(NULL, TRUE, FALSE, NULL);
    /* When the path does not fit, GetEnvironmentVariableA returns the size needed; for example, a
       260-character path returns 261. Such a path turns the capture checks off, as an unset
       variable does. */
    if (GetEnvironmentVariableA("CORVANE_CAPTURE", capturePath, sizeof capturePath) >= sizeof capturePath)
        capturePath[0] = '\0';
    /* The hooks go in after the event and the path are ready and before P2K_Init, so the watcher's
       first call is already recorded. */
    HookTheDll(library);
    /* An import that could not be hooked, or an export that was not found, ends the run without
       starting the DLL. */
    if (checkFailures != 0 || init == NULL || getStatus == NULL) return CheckResult("staged_smoke");

    CHECK(init(OnStatus) == 0, "P2K_Init did not return 0");
    /* On time-out the record is not examined. */
    if (WaitForSingleObject(secondCycle, CYCLE_TIMEOUT_MS) != WAIT_OBJECT_0) {
        CHECK(0, "the watcher did not begin a second cycle within %d ms", CYCLE_TIMEOUT_MS);
        return CheckResult("staged_smoke");
    }
    /* Every search stops at this index, so entries from the second cycle are ignored. */
    firstCycleEnd = callsAtSecondCycle;
    /* A count at or past the record's size means some calls were not kept. */
    CHECK(firstCycleEnd < MAX_CALLS, "more calls than the record holds");
    /* The first recorded call must be the watcher's opening 1000 ms pause, so any hooked call that
       P2K_Init makes before it fails this check. */
    CHECK(strcmp(calls[0].name, "Sleep") == 0 && calls[0].args[0] == 1000, "the cycle did not start with its pause");

    LONG disk = CheckDiskPass();
    LONG lookup = CheckPortLookup();
    /* The mode command is looked for after the port lookup, or from the start when no lookup was
       found. */
    LONG command = CheckModeCommand(lookup < 0 ? 0 : lookup);
    /* The first Sleep after the command's write is expected to be the 5000 ms pause. */
    LONG pause = command < 0 ? -1 : Find(command, "Sleep", NULL);
    CHECK(pause >= 0 && calls[pause].args[0] == 5000, "no 5000 ms pause after the mode command");
    LONG discovery = CheckDiscovery(pause);
    /* Each step's index must be larger than the one before: disks, then lookup, then command, then
       discovery. */
    CHECK(disk >= 0 && lookup > disk && command > lookup && discovery > command,
          "the steps did not come in the order disks, port lookup, mode command, discovery");
    CheckCapture();
    CheckNothingLeft();

    /* With no phone answering on the staged machine, the callback must never fire and the status
       must stay 0. */
    CHECK(callbacks == 0, "the callback was called %ld times without a phone", (long)callbacks);
    CHECK(getStatus() == 0, "P2K_GetStatus is not 0");
    printf("staged_smoke: %ld calls in the first cycle\n", (long)firstCycleEnd);
    return CheckResult("staged_smoke");
}
