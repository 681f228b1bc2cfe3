/*
 * Glue between the mount and the tool's phone session. Connecting and listing volumes forward to
 * the shared helpers, and a detached thread turns each session event into a linkChanged call on
 * the mounted phone.
 */
#include "mount/mount_link.h"

#include <thread>

#include "mount/mounted_phone.h"
#include "session/link_events.h"
#include "volumes.h"

namespace {

constexpr auto EVENT_WAIT = std::chrono::milliseconds(1000);

}  // namespace

const CorvaneLibrary& MountLink_Connect(const GlobalOptions& global) { return ConnectPhone(global); }

std::vector<std::string> MountLink_Volumes(const CorvaneLibrary& library) { return Volume_Letters(library); }

void MountLink_Watch(MountedPhone& phone) {
    // The thread never ends and holds `phone` by reference, so the phone must stay alive for the
    // rest of the process.
    std::thread([&phone] {
        for (;;) {
            // A wait that times out loops again; status 1 counts as connected, any other status as
            // gone.
            if (const auto event = Session_NextEvent(EVENT_WAIT)) phone.linkChanged(event->status == 1);
        }
    }).detach();
}
