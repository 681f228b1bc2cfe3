// Every FUSE operation runs through OperationGuard: an exception it lets out
// (a fault of the mount, such as a name it did not expect) becomes EIO for
// that one call and one line in the mount's log. Let through, it would end
// the FUSE loop's thread and with it the mount, for every user, silently.
#pragma once

#include <cerrno>
#include <exception>

#include "mount/mount_log.h"

template <typename Operation>
int OperationGuard(const char* name, const char* path, Operation&& operation) noexcept {
    try {
        return operation();
    } catch (const std::exception& fault) {
        MountLog_Fault(name, path, fault.what());
    } catch (...) {
        MountLog_Fault(name, path, "an exception of unknown type");
    }
    return -EIO;
}
