// The system's loader as the tool needs it: where the tool itself lies, and a
// library opened by path or by name with its exports found by name. One
// implementation per system (library_loader_posix.cpp: dlopen;
// library_loader_windows.cpp: LoadLibrary).
#pragma once

#include <filesystem>
#include <string>

// The folder of the running program; empty if the system cannot tell.
std::filesystem::path Loader_ExecutableDirectory();
// The library at `path` (a bare name: wherever the system's loader finds it),
// or nullptr with the system's reason in `error`.
void* Loader_Open(const std::string& path, std::string& error);
void* Loader_Find(void* library, const char* name);
