// What the mount needs of the tool's phone session: the phone connected, its
// volumes, and its coming and going told to the mounted phone.
#pragma once

#include <string>
#include <vector>

#include "corvane_library.h"
#include "session/session.h"

class MountedPhone;

// Loads and starts the library and waits for the phone (--wait).
const CorvaneLibrary& MountLink_Connect(const GlobalOptions& global);
// The phone's volume letters ("a", "c"): the first volume File_VolInfo names,
// and every letter whose volume answers its free space or a search.
std::vector<std::string> MountLink_Volumes(const CorvaneLibrary& library);
// A thread, for the life of the process, that tells `phone` each connect and
// disconnect the library reports.
void MountLink_Watch(MountedPhone& phone);
