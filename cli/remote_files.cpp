/*
 * Lists the phone's files through the library's count and list calls and turns each record into a
 * RemoteEntry, sorted by path. One path's entry is found by searching with the path as prefix and
 * comparing paths without their closing slashes.
 */
#include "remote_files.h"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

#include "exit_status.h"

namespace {

RemoteEntry FromRecord(const FileListRecord& record, int32_t nameWidth) {
    RemoteEntry entry;
    // The name stops at its first NUL or at the width File_List reported, whichever comes first.
    entry.name.assign(record.name, strnlen(record.name, static_cast<size_t>(nameWidth)));
    entry.size = record.tailLong;
    entry.attributes = record.tailWordB;
    return entry;
}

// A directory may be listed with or without its closing '/'.
std::string WithoutClosingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::vector<RemoteEntry> Remote_Search(const CorvaneLibrary& library, const std::string* pattern,
                                       const std::string& operation) {
    const int32_t count = pattern ? library.File_CountEx(pattern->c_str()) : library.File_Count();
    // A count of 0 or below gives no entries and File_List is not called.
    if (count <= 0) return {};
    std::vector<FileListRecord> records(static_cast<size_t>(count));
    const int32_t nameWidth = library.File_List(records.data(), static_cast<uint32_t>(count));
    if (nameWidth < 0)
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: File_List failed on {}", operation, pattern ? *pattern : "every file"));
    std::vector<RemoteEntry> entries;
    entries.reserve(records.size());
    for (const auto& record : records) entries.push_back(FromRecord(record, nameWidth));
    // Sorted by the bytes of the path, so "/B" comes before "/a".
    std::sort(entries.begin(), entries.end(),
              [](const RemoteEntry& a, const RemoteEntry& b) { return a.name < b.name; });
    return entries;
}

std::optional<RemoteEntry> Remote_Find(const CorvaneLibrary& library, const std::string& path,
                                       const std::string& operation) {
    // The path as the prefix and a lone asterisk: the path itself and every
    // longer one that begins with it; the exact one is picked out.
    const std::string pattern = path + "*";
    // Both sides lose closing slashes, with a lone "/" kept. So "/a/" finds an entry listed as
    // "/a" and the reverse, and "/ab", which the pattern "/a*" also lists, is dropped here.
    const std::string wanted = WithoutClosingSlash(path);
    for (auto& entry : Remote_Search(library, &pattern, operation))
        if (WithoutClosingSlash(entry.name) == wanted) return entry;
    return std::nullopt;
}

std::string Remote_BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // "/a/b.txt" gives "b.txt", a path with no slash comes back whole, and "/a/" gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
