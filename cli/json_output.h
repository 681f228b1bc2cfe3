// JSON for scripts (--json): one document on stdout.
#pragma once

#include <nlohmann/json.hpp>

// Names from the phone are 8-bit text: bytes that are not UTF-8 are replaced
// rather than refused.
void PrintJson(const nlohmann::json& document);
