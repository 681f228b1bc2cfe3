#include "mount/mount_link.h"

#include <cstring>
#include <set>
#include <thread>

#include "mount/mounted_phone.h"
#include "session/link_events.h"

namespace {

constexpr size_t VOLUME_BUFFER = 512;
constexpr auto EVENT_WAIT = std::chrono::milliseconds(1000);

}  // namespace

const CorvaneLibrary& MountLink_Connect(const GlobalOptions& global) { return ConnectPhone(global); }

std::vector<std::string> MountLink_Volumes(const CorvaneLibrary& library) {
    std::set<std::string> letters;
    char buffer[VOLUME_BUFFER + 1] = {};
    if (library.File_VolInfo(buffer) != -1 && buffer[0] == '/' && buffer[1] != '\0' && buffer[2] == '/')
        letters.insert(std::string(1, buffer[1]));
    // A full volume reports no free space (the library's -1): a search tells.
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string volume = std::string("/") + letter + "/";
        if (letters.count(std::string(1, letter))) continue;
        if (library.File_GetFreeSpace(volume.c_str()) != -1 || library.File_CountEx((volume + "*").c_str()) > 0)
            letters.insert(std::string(1, letter));
    }
    return {letters.begin(), letters.end()};
}

void MountLink_Watch(MountedPhone& phone) {
    std::thread([&phone] {
        for (;;) {
            if (const auto event = Session_NextEvent(EVENT_WAIT)) phone.linkChanged(event->status == 1);
        }
    }).detach();
}
