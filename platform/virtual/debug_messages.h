// The debug messages the library gave the virtual PC (Platform_DebugMessage):
// written to the standard error stream as on Linux, and kept for tests.
#pragma once

#include <string>
#include <vector>

namespace vpc {

std::vector<std::string> DebugMessages();

}  // namespace vpc
