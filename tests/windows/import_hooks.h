/* Puts a recording function between a loaded DLL and one function it imports,
 * by replacing the function's entry in the DLL's import address table: the DLL
 * still calls the system, and the test program sees each call with its
 * arguments and result. */
#ifndef CORVANE_IMPORT_HOOKS_H
#define CORVANE_IMPORT_HOOKS_H

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

/* Replaces what `module` imports as `function` from `dll` (any letter case) with
 * `replacement`; returns the address it imported before, or NULL when the
 * module does not import that function by name. */
void* HookImport(HMODULE module, const char* dll, const char* function, void* replacement);

#endif
