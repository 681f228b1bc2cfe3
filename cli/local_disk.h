// The local disk under the tool's copies from the phone (transfers, backups).
// The files are written and renamed into place one by one, and the disk is
// flushed once where the tool must know them safe (the end of a transfer; a
// backup's manifest, before and after it is written), not once a file: a
// flush costs about as much as a small file's whole copy from the phone.
// The system's calls are in local_disk_posix.cpp and local_disk_windows.cpp.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// Flushes the file system that holds `path` to the disk; false if it failed.
bool LocalDisk_Flush(const std::string& path);

// The same, for the tool's commands: a flush that failed is a ToolError
// (PhoneFailed), "OPERATION: cannot flush FOLDER to the disk".
void LocalDisk_FlushFolder(const std::string& folder, const std::string& operation);

// A new, empty file whose name is `pattern` with its closing XXXXXX made
// unique, open for binary writing, with the permissions a new file gets;
// `pattern` becomes its name. nullptr (errno set) if it cannot be made.
std::FILE* LocalDisk_CreateTemporary(std::string& pattern);

// Opens an existing file for binary reading only when it is a regular file: a
// FIFO, a device or a folder is refused without waiting on it or reading it
// (nullptr, errno EINVAL), and so is a link at the path's last part unless
// `followLink` (errno ELOOP). The caller reads at most what it may.
std::FILE* LocalDisk_OpenRegular(const std::string& path, bool followLink);

// Makes a new file for binary writing; refused (nullptr, errno EEXIST) when
// anything, a link included, has the name already, so that a write never goes
// through a link to somewhere else.
std::FILE* LocalDisk_CreateNew(const std::string& path);

// Renames `from` onto `to`, replacing a file of that name; false (errno set)
// if it failed.
bool LocalDisk_Replace(const std::string& from, const std::string& to);

// Why `path`, inside `folder`, may not be read or written: a part of it from
// the folder down that is a link (links met inside a folder the tool walks are
// never followed; the folder itself is as the user named it), a part before
// the last that is not a folder, or a ".." that leaves the folder. nullopt
// when the path is clear. `kind` names the folder in the message
// ("backup folder").
std::optional<std::string> LocalDisk_LinkOnTheWay(const std::filesystem::path& folder,
                                                  const std::filesystem::path& path, const char* kind);

// The tool's own folder among the user's: kept data (saved seem records,
// pending repairs) or state (what a run leaves for the next one).
enum class UserFolderKind { Data, State };

// $XDG_DATA_HOME/corvane or $XDG_STATE_HOME/corvane (an absolute setting only),
// else ~/.local/share/corvane or ~/.local/state/corvane; %LOCALAPPDATA%\corvane
// on Windows for both. Empty when none of the variables is set.
std::filesystem::path LocalDisk_UserFolder(UserFolderKind kind);
