// A folder as a zip archive, its files stored as they are (no compression: the
// phone's pictures, sounds and applications are compressed already), for the
// page's download of a folder. Names are UTF-8, '/' between folders; a
// folder with nothing in it is kept as its own entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The archive of everything below `folder`, named relative to it. Throws
// ToolError when a file cannot be read or the archive would pass the limits
// of a zip without its 64-bit extension (65535 entries, 4 GiB).
std::string Zip_Folder(const std::filesystem::path& folder);
// The CRC-32 a zip entry carries.
uint32_t Zip_Crc32(const std::string& bytes);
