/* Reads the version resource of a Corvane DLL or program as Explorer does
 * (GetFileVersionInfo) and checks it carries the version it was built with:
 * the fixed file and product versions, the "FileVersion" and "ProductVersion"
 * strings, "OriginalFilename" as the file's own name, and the project's
 * licence in "LegalCopyright".
 *
 *   version_check.exe FILE MAJOR.MINOR.PATCH ORIGINAL_FILENAME
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "check.h"

/* Only the 040904B0 string block is looked up, so strings stored under any other language or code
   page block read as empty here. */
static const char* StringValue(void* info, const char* name) {
    char path[128];
    char* value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    /* A missing value or a zero length gives "" instead of NULL, so the strcmp and strstr calls in
       main always get a string, and the failure message shows an empty value. */
    if (!VerQueryValueA(info, path, (void**)&value, &length) || length == 0) return "";
    return value;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        printf("use: version_check.exe FILE MAJOR.MINOR.PATCH ORIGINAL_FILENAME\n");
        return 2;
    }
    const char* file = argv[1];
    const char* version = argv[2];
    unsigned major = 0, minor = 0, patch = 0;
    CHECK(sscanf(version, "%u.%u.%u", &major, &minor, &patch) == 3, "bad version argument %s", version);

    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    CHECK(size != 0, "%s has no version resource (error %lu)", file, GetLastError());
    /* With no version resource there is nothing to read, so stop here and report the checks
       recorded so far. */
    if (size == 0) return CheckResult("version_check");
    void* info = malloc(size);
    CHECK(GetFileVersionInfoA(file, 0, size, info), "GetFileVersionInfoA failed");

    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    /* The "\\" path gives the VS_FIXEDFILEINFO block, and the length test makes sure the whole
       structure is present before its fields are read. */
    CHECK(VerQueryValueA(info, "\\", (void**)&fixed, &length) && length >= sizeof *fixed, "no fixed file info");
    if (fixed != NULL) {
        /* MAKELONG(low, high) packs major into the high word and minor into the low word of MS,
           and patch into the high word of LS. For example, 2.5.7 gives MS 0x00020005 and LS
           0x00070000, so the fourth field must be 0. */
        const DWORD wantMs = MAKELONG(minor, major), wantLs = MAKELONG(0, patch);
        CHECK(fixed->dwFileVersionMS == wantMs && fixed->dwFileVersionLS == wantLs,
              "file version %lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwFileVersionMS),
              (unsigned long)LOWORD(fixed->dwFileVersionMS), (unsigned long)HIWORD(fixed->dwFileVersionLS),
              (unsigned long)LOWORD(fixed->dwFileVersionLS));
        CHECK(fixed->dwProductVersionMS == wantMs && fixed->dwProductVersionLS == wantLs,
              "product version %lu.%lu.%lu.%lu", (unsigned long)HIWORD(fixed->dwProductVersionMS),
              (unsigned long)LOWORD(fixed->dwProductVersionMS), (unsigned long)HIWORD(fixed->dwProductVersionLS),
              (unsigned long)LOWORD(fixed->dwProductVersionLS));
    }
    CHECK(strcmp(StringValue(info, "FileVersion"), version) == 0, "FileVersion is '%s'",
          StringValue(info, "FileVersion"));
    CHECK(strcmp(StringValue(info, "ProductVersion"), version) == 0, "ProductVersion is '%s'",
          StringValue(info, "ProductVersion"));
    CHECK(strcmp(StringValue(info, "OriginalFilename"), argv[3]) == 0, "OriginalFilename is '%s'",
          StringValue(info, "OriginalFilename"));
    CHECK(strstr(StringValue(info, "LegalCopyright"), "LGPL-2.1-or-later") != NULL, "LegalCopyright is '%s'",
          StringValue(info, "LegalCopyright"));
    /* The freeing waits until after the last StringValue call, because VerQueryValueA returns
       pointers into this block. */
    free(info);
    printf("%s: version resource checked against %s\n", file, version);
    return CheckResult("version_check");
}
