#include "local_disk.h"

#include <fmt/core.h>

#include "exit_status.h"

void LocalDisk_FlushFolder(const std::string& folder, const std::string& operation) {
    if (!LocalDisk_Flush(folder))
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: cannot flush {} to the disk", operation, folder));
}
