/*
 * Opens an address in the default browser on Windows through the shell.
 */
#include "serve/browser_open.h"

#include <windows.h>
#include <shellapi.h>

#include <fmt/core.h>

namespace {

// ShellExecute reports success with a value above 32.
constexpr INT_PTR SHELL_EXECUTE_OK = 32;

}  // namespace

bool Browser_Open(const std::string& address) {
    // ShellExecuteA returns a handle-typed code; cast to an integer, a value of 32 or below means
    // failure.
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > SHELL_EXECUTE_OK) return true;
    fmt::print(stderr, "serve: cannot open the browser; open the address yourself\n");
    return false;
}
