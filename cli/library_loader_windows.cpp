/*
 * Windows loader calls. The tool's folder comes from GetModuleFileNameW, and libraries are opened
 * and searched with LoadLibraryA and GetProcAddress. A failed load's code is turned into the
 * system's message text.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fmt/core.h>

#include "library_loader.h"

namespace {

// The system's text for an error code, without its line end.
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text itself, so the address of
    // the pointer is passed and LocalFree releases it afterwards.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<char*>(&text), 0, nullptr);
    // A length of 0 means the system has no text for the code, so the bare number is shown
    // instead.
    std::string message = length ? std::string(text, length) : fmt::format("error {}", code);
    LocalFree(text);
    // Trailing line ends and spaces are trimmed so that the text fits inside the tool's one-line
    // error messages.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

}  // namespace

std::filesystem::path Loader_ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A length equal to MAX_PATH means the path was cut short, so the folder is reported as
    // unknown rather than given from a truncated path.
    if (length == 0 || length == MAX_PATH) return {};
    return std::filesystem::path(path).parent_path();
}

void* Loader_Open(const std::string& path, std::string& error) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) error = SystemMessage(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* Loader_Find(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
