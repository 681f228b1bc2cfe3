// Where a seem operation points: seem and record numbers as the user writes
// them, "0x0032 1" or the usual "0032_0001" (both halves hex) in one word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SeemAddress {
    uint16_t seem = 0;
    uint16_t record = 0;
};

// Takes the seem and record from the front of `words` (one word in the
// "SSSS_RRRR" form, else two numbers) and removes them; throws ToolError
// (Usage) for anything else.
SeemAddress Seem_TakeAddress(std::vector<std::string>& words);
// "0032_0001"
std::string Seem_Name(const SeemAddress& address);
