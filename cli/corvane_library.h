// The Corvane library as the tool sees it: loaded at run time, as desktop
// applications load it, with its 25 exports resolved by name.
#pragma once

#include <string>

#include "Corvane.h"

// Every export, in ordinal order: one table for the pointers and their lookup.
#define CORVANE_EXPORTS(X)                                                                  \
    X(P2K_Init) X(P2K_GetStatus) X(P2K_Restart) X(P2K_Suspend) X(P2K_SendCMD) X(Seem_Read) \
    X(Seem_Write) X(File_VolInfo) X(File_Create) X(File_CreateDir) X(File_Close)           \
    X(File_Read) X(File_Write) X(File_Delete) X(File_DeleteDir) X(File_SetPointer)         \
    X(File_Count) X(File_CountEx) X(File_List) X(File_GetFreeSpace) X(Mode_SwitchToP2K)    \
    X(Mode_SwitchToAT) X(Mode_SwitchToTF) X(Mode_SwitchToFlash) X(SetCOMPort)

struct CorvaneLibrary {
#define CORVANE_POINTER(name) decltype(&::name) name = nullptr;
    CORVANE_EXPORTS(CORVANE_POINTER)
#undef CORVANE_POINTER
    std::string path;  // where it was loaded from
};

// Which library to load: an explicit path, or the real or the virtual one by
// its usual name.
struct LibraryChoice {
    std::string path;      // --library PATH; empty: by name
    bool virtualPhone = false;
};

// Loads the library and resolves every export; throws ToolError (NoLibrary)
// naming what failed. The library stays loaded until the process ends.
const CorvaneLibrary& LoadCorvane(const LibraryChoice& choice);
