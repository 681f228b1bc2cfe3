/*
 * Defines the one state block with its helpers: a load entry, bounded copies of the port name, and
 * a test reset that closes the capture file and rebuilds the block in place.
 */
#include "core/library_state.h"

#include <new>

constinit LibraryState libState;

int32_t Library_LoadEntry(uint32_t /*reason*/) { return 1; }

void ComPortName_Read(char* out) {
    for (uint32_t i = 0; i < COM_PORT_NAME_SIZE; ++i) out[i] = libState.comPortName[i];
}

void ComPortName_Write(const char* in, uint32_t length) {
    for (uint32_t i = 0; i < length && i < COM_PORT_NAME_SIZE; ++i) libState.comPortName[i] = in[i];
}

void LibraryState_ResetForTests() {
    if (libState.capture.file != PLATFORM_NO_HANDLE) Platform_CloseAppendFile(libState.capture.file);
    libState.~LibraryState();
    new (&libState) LibraryState();
}
