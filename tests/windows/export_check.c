/* Loads a Corvane DLL as a desktop application does and checks its boundary:
 *  - all 25 exports resolve by ordinal and by name, to the same function;
 *  - right after loading, P2K_GetStatus is 0 and every operation that needs an
 *    open phone fails with -1 at once, without waiting on any driver;
 *  - the DLL unloads cleanly when nothing was started, and stays loaded once
 *    P2K_Init has started the watcher thread.
 *
 *   export_check.exe PATH\TO\Corvane.dll
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "Corvane.h"
#include "check.h"
#include "export_table.h"

/* A driver request would wait for its time-out (5 s and more); "at once" is
 * anything well below that. */
#define AT_ONCE_MS 1000

/* Kept as the generic function pointer type, from which each call casts to the
 * export's own type. */
typedef void (*AnyFunction)(void);
static AnyFunction exportsByOrdinal[CORVANE_EXPORT_COUNT + 1];

static AnyFunction Export(unsigned ordinal) { return exportsByOrdinal[ordinal]; }

static void CheckExports(HMODULE library) {
    for (unsigned i = 0; i < CORVANE_EXPORT_COUNT; ++i) {
        const ExportEntry* e = &CORVANE_EXPORTS[i];
        FARPROC byName = GetProcAddress(library, e->name);
        FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(e->ordinal));
        CHECK(byName != NULL, "%s is not exported by name", e->name);
        CHECK(byOrdinal != NULL, "ordinal %u is not exported", e->ordinal);
        CHECK(byName == byOrdinal, "%s and ordinal %u are different functions", e->name, e->ordinal);
        exportsByOrdinal[e->ordinal] = (AnyFunction)byOrdinal;
    }
    CHECK(GetProcAddress(library, MAKEINTRESOURCEA(CORVANE_EXPORT_COUNT + 1)) == NULL,
          "an ordinal beyond %u is exported", (unsigned)CORVANE_EXPORT_COUNT);
}

typedef int32_t(CORVANE_CALL* StatusFn)(void);
typedef void(CORVANE_CALL* VoidFn)(void);
typedef int32_t(CORVANE_CALL* SeemFn)(uint32_t, uint32_t, uint32_t, uint32_t, void*);
typedef int32_t(CORVANE_CALL* NameParamFn)(const char*, uint32_t);
typedef int32_t(CORVANE_CALL* NameFn)(const char*);
typedef int32_t(CORVANE_CALL* BufferCountFn)(void*, uint32_t);
typedef int32_t(CORVANE_CALL* TwoNumbersFn)(uint32_t, uint32_t);
typedef int32_t(CORVANE_CALL* ListFn)(FileListRecord*, uint32_t);
typedef int32_t(CORVANE_CALL* BufferFn)(char*);

static uint8_t scratch[16384];
static FileListRecord records[4];

/* Runs one operation of the DLL: its result, and whether it came at once. */
#define AT_ONCE(result, call)                                                   \
    do {                                                                        \
        DWORD started = GetTickCount();                                         \
        result = call;                                                          \
        DWORD took = GetTickCount() - started;                                  \
        CHECK(took < AT_ONCE_MS, "%s took %lu ms", #call, (unsigned long)took); \
    } while (0)

static void CheckNoPhoneYet(void) {
    int32_t r;
    CHECK(((StatusFn)Export(2))() == 0, "P2K_GetStatus is not 0 after loading");

    struct {
        const char* name;
        int32_t result;
    } results[15];
    int n = 0;
#define NO_PHONE(label, call) \
    AT_ONCE(r, call);         \
    results[n].name = label;  \
    results[n++].result = r
    NO_PHONE("Seem_Read", ((SeemFn)Export(6))(1, 1, 0, 0, scratch));
    NO_PHONE("Seem_Write", ((SeemFn)Export(7))(1, 1, 0, 4, scratch));
    NO_PHONE("File_VolInfo", ((BufferFn)Export(8))((char*)scratch));
    NO_PHONE("File_Create", ((NameParamFn)Export(9))("/a/file", 0));
    NO_PHONE("File_CreateDir", ((NameParamFn)Export(10))("/a/dir", 0));
    NO_PHONE("File_Close", ((StatusFn)Export(11))());
    NO_PHONE("File_Read", ((BufferCountFn)Export(12))(scratch, 100));
    NO_PHONE("File_Write", ((BufferCountFn)Export(13))(scratch, 100));
    NO_PHONE("File_Delete", ((NameFn)Export(14))("/a/file"));
    NO_PHONE("File_DeleteDir", ((NameFn)Export(15))("/a/dir"));
    NO_PHONE("File_SetPointer", ((TwoNumbersFn)Export(16))(0, 0));
    NO_PHONE("File_Count", ((StatusFn)Export(17))());
    NO_PHONE("File_CountEx", ((NameFn)Export(18))("/a/*"));
    NO_PHONE("File_List", ((ListFn)Export(19))(records, 4));
    NO_PHONE("File_GetFreeSpace", ((NameFn)Export(20))("/a/"));
#undef NO_PHONE
    for (int i = 0; i < n; ++i)
        CHECK(results[i].result == -1, "%s returned %ld without a phone", results[i].name, (long)results[i].result);

    /* The control commands test the handle too; they have no result. */
    AT_ONCE(r, (((VoidFn)Export(3))(), 0)); /* P2K_Restart */
    AT_ONCE(r, (((VoidFn)Export(4))(), 0)); /* P2K_Suspend */
    (void)r;
    CHECK(((StatusFn)Export(2))() == 0, "P2K_GetStatus is not 0 after the failed operations");
}

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: export_check.exe DLL\n");
        return 2;
    }
    HMODULE library = LoadLibraryA(argv[1]);
    if (library == NULL) {
        printf("cannot load %s: error %lu\n", argv[1], GetLastError());
        return 2;
    }
    CheckExports(library);
    if (checkFailures == 0) CheckNoPhoneYet();

    /* Nothing was started: the DLL leaves the process again. */
    char moduleName[MAX_PATH];
    GetModuleFileNameA(library, moduleName, sizeof moduleName);
    CHECK(FreeLibrary(library), "FreeLibrary failed: %lu", GetLastError());
    CHECK(GetModuleHandleA(moduleName) == NULL, "%s is still loaded after FreeLibrary", moduleName);

    /* Once the watcher runs, the DLL stays mapped: an unload must not pull the
     * watcher's code from under it. */
    library = LoadLibraryA(argv[1]);
    CHECK(library != NULL, "cannot load %s again", argv[1]);
    if (library != NULL) {
        typedef int32_t(CORVANE_CALL * InitFn)(StatusCallback);
        InitFn init = (InitFn)(AnyFunction)GetProcAddress(library, "P2K_Init");
        StatusFn getStatus = (StatusFn)(AnyFunction)GetProcAddress(library, "P2K_GetStatus");
        CHECK(init != NULL && init(NULL) == 0, "P2K_Init did not return 0");
        CHECK(FreeLibrary(library), "FreeLibrary failed: %lu", GetLastError());
        CHECK(GetModuleHandleA(moduleName) != NULL, "%s was unloaded while its watcher runs", moduleName);
        CHECK(getStatus() == 0, "P2K_GetStatus cannot be called after FreeLibrary");
    }
    return CheckResult(argv[1]);
}
