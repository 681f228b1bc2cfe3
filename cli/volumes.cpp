/*
 * Reads the phone's volumes through the library: the first one from File_VolInfo, a named one from
 * File_GetFreeSpace, and the set of letters by probing a to z. A free-space result of -1 is a
 * failure; any other value is cast to unsigned.
 */
#include "volumes.h"

#include <cstring>
#include <set>

#include <fmt/core.h>

#include "exit_status.h"

namespace {

constexpr size_t VOLUME_BUFFER = 512;
constexpr size_t VOLUME_NAME_LENGTH = 3;  // "/a/": what File_GetFreeSpace sends

}  // namespace

VolumeInfo Volume_First(const CorvaneLibrary& library, const std::string& operation) {
    // One byte past the buffer size stays zero and strnlen stops at VOLUME_BUFFER, so the name
    // ends even when the library fills every byte.
    char buffer[VOLUME_BUFFER + 1] = {};
    const int32_t free = library.File_VolInfo(buffer);
    if (free == -1) throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: File_VolInfo failed", operation));
    return {std::string(buffer, strnlen(buffer, VOLUME_BUFFER)), static_cast<uint32_t>(free)};
}

std::string Volume_Normalize(const std::string& volume) {
    std::string name = volume;
    if (name.empty() || name.front() != '/') name.insert(name.begin(), '/');
    if (name.back() != '/') name.push_back('/');
    // Example: "c" becomes "/c/", of length 3, and is accepted; "cd" becomes "/cd/", of length 4,
    // and "" becomes "/", of length 1, and both are rejected.
    if (name.size() != VOLUME_NAME_LENGTH)
        throw ToolError(ExitStatus::Usage, fmt::format("'{}' is not a volume name like /a/", volume));
    return name;
}

VolumeInfo Volume_Named(const CorvaneLibrary& library, const std::string& volume, const std::string& operation) {
    const std::string name = Volume_Normalize(volume);
    const int32_t free = library.File_GetFreeSpace(name.c_str());
    if (free == -1)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: File_GetFreeSpace failed on {}", operation, name));
    return {name, static_cast<uint32_t>(free)};
}

std::vector<std::string> Volume_Letters(const CorvaneLibrary& library) {
    std::set<std::string> letters;
    char buffer[VOLUME_BUFFER + 1] = {};
    // The first volume counts only when its name has the "/x/" shape.
    if (library.File_VolInfo(buffer) != -1 && buffer[0] == '/' && buffer[1] != '\0' && buffer[2] == '/')
        letters.insert(std::string(1, buffer[1]));
    // A full volume reports no free space (the library's -1): a search tells.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string volume = std::string("/") + letter + "/";
        // A letter already found is not probed again, which spares up to two library calls.
        if (letters.count(std::string(1, letter))) continue;
        if (library.File_GetFreeSpace(volume.c_str()) != -1 || library.File_CountEx((volume + "*").c_str()) > 0)
            letters.insert(std::string(1, letter));
    }
    return {letters.begin(), letters.end()};
}

