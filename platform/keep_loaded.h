// Keeps the library that holds this code mapped for the rest of the process.
#pragma once

// Called before the library starts a thread that runs for the life of the
// process (the watcher): an application that unloads the library afterwards
// would otherwise pull the code out from under that thread. Until then the
// library loads and unloads cleanly.
void Platform_KeepLibraryLoaded();
