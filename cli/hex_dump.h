// A hex dump as people read one: offset, sixteen bytes in hex, the printable
// characters.
#pragma once

#include <cstdint>
#include <string>

std::string HexDump(const uint8_t* data, size_t size);
