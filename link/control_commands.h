// Fixed control commands of the phone.
#pragma once

#include <cstdint>

constexpr uint32_t CMD_SUSPEND = 0x0036;
constexpr uint32_t CMD_RESTART = 0x0022;
constexpr uint32_t CMD_FLASH_MODE = 0x000D;
