/*
 * Builds a whole zip archive in memory from a folder tree. Zip_Folder sorts every path below the
 * folder and, for each, writes a local header from PutCommon's shared fields, the name and the
 * bytes, keeping offset, CRC and size in an Entry. It then writes a central directory that repeats
 * those fields and points back to each offset, and closes with the end record giving the
 * directory's size and start. Any limit or read error becomes a ToolError through Fail.
 */
#include "serve/zip_writer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/core.h>

#include "exit_status.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t LOCAL_HEADER = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER = 0x02014b50;
constexpr uint32_t END_OF_CENTRAL = 0x06054b50;
constexpr uint16_t VERSION = 20;           // 2.0: folders, stored entries
constexpr uint16_t FLAG_UTF8_NAMES = 0x0800;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint32_t FOLDER_ATTRIBUTE = 0x10;  // MS-DOS directory bit
constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;
constexpr uint64_t MOST_ENTRIES = 0xFFFF;
constexpr uint64_t MOST_BYTES = 0xFFFFFFFF;

// Low byte first: 0x1234 is written as 0x34 then 0x12.
void Put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}
void Put32(std::string& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint32_t size = 0;
    uint32_t offset = 0;
    bool folder = false;
};

// The fields a local and a central header share, from the version needed on.
void PutCommon(std::string& out, const Entry& entry) {
    Put16(out, VERSION);
    Put16(out, FLAG_UTF8_NAMES);
    Put16(out, METHOD_STORED);
    Put32(out, 0);  // time and date: none kept
    Put32(out, entry.crc);
    Put32(out, entry.size);  // compressed: stored as it is
    Put32(out, entry.size);
    Put16(out, static_cast<uint16_t>(entry.name.size()));
    Put16(out, 0);  // no extra field
}

[[noreturn]] void Fail(const std::string& message) { throw ToolError(ExitStatus::PhoneFailed, message); }

}  // namespace

uint32_t Zip_Crc32(const std::string& bytes) {
    // The 256-entry table is built once, on the first call, by shifting each byte value eight
    // times through the reflected polynomial.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < t.size(); ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? CRC_POLYNOMIAL ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFF;
    for (char c : bytes) crc = table[(crc ^ static_cast<uint8_t>(c)) & 0xFF] ^ (crc >> 8);
    // The register starts all ones and is inverted at the end, so empty input, as for a folder,
    // gives 0.
    return crc ^ 0xFFFFFFFF;
}

std::string Zip_Folder(const fs::path& folder) {
    std::vector<fs::path> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) paths.push_back(item.path());
    // Sorting fixes the archive's order and puts each folder before what it holds, since a path
    // sorts ahead of its longer children.
    std::sort(paths.begin(), paths.end());
    if (paths.size() > MOST_ENTRIES) Fail("zip: more than 65535 entries");
    std::string out;
    std::vector<Entry> entries;
    for (const fs::path& path : paths) {
        Entry entry;
        // symlink_status keeps a link to a folder from being taken as a folder entry.
        entry.folder = fs::is_directory(fs::symlink_status(path));
        entry.name = fs::relative(path, folder).generic_string() + (entry.folder ? "/" : "");
        std::string bytes;
        if (!entry.folder) {
            std::ifstream in(path, std::ios::binary);
            if (!in) Fail(fmt::format("zip: cannot read {}", path.string()));
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // Checked before the casts below, so this entry's size and offset fit the 32-bit fields
        // they are written into.
        if (out.size() + bytes.size() + entry.name.size() > MOST_BYTES) Fail("zip: the folder is larger than 4 GiB");
        entry.crc = Zip_Crc32(bytes);
        entry.size = static_cast<uint32_t>(bytes.size());
        // Taken before the local header is written, so the central entry points at that header's
        // first byte.
        entry.offset = static_cast<uint32_t>(out.size());
        Put32(out, LOCAL_HEADER);
        PutCommon(out, entry);
        out += entry.name;
        out += bytes;
        entries.push_back(std::move(entry));
    }
    const auto centralStart = static_cast<uint32_t>(out.size());
    for (const Entry& entry : entries) {
        Put32(out, CENTRAL_HEADER);
        Put16(out, VERSION);  // made by
        PutCommon(out, entry);
        Put16(out, 0);  // no comment
        Put16(out, 0);  // disk 0
        Put16(out, 0);  // internal attributes
        Put32(out, entry.folder ? FOLDER_ATTRIBUTE : 0);
        Put32(out, entry.offset);
        out += entry.name;
    }
    const auto centralSize = static_cast<uint32_t>(out.size() - centralStart);
    Put32(out, END_OF_CENTRAL);
    Put16(out, 0);
    Put16(out, 0);
    // The count on this disk and the total are the same, the archive being one disk; for an empty
    // folder the whole output is this 22-byte record.
    Put16(out, static_cast<uint16_t>(entries.size()));
    Put16(out, static_cast<uint16_t>(entries.size()));
    Put32(out, centralSize);
    Put32(out, centralStart);
    Put16(out, 0);
    return out;
}
