// The tool's commands. Each Add function registers its commands on the app;
// a command's callback connects to the phone through the global options and
// throws ToolError on failure.
#pragma once

#include <CLI/CLI.hpp>

#include "session/session.h"

void AddStatusCommands(CLI::App& app, const GlobalOptions& global);    // status, df
void AddListCommand(CLI::App& app, const GlobalOptions& global);       // ls
void AddTransferCommands(CLI::App& app, const GlobalOptions& global);  // get, put
void AddManageCommands(CLI::App& app, const GlobalOptions& global);    // rm, mkdir, rmdir
void AddSyncCommand(CLI::App& app, const GlobalOptions& global);       // sync
void AddMoveCommand(CLI::App& app, const GlobalOptions& global);       // mv
void AddSeemCommands(CLI::App& app, const GlobalOptions& global);      // seem read, seem write
void AddRawCommand(CLI::App& app, const GlobalOptions& global);        // cmd
void AddControlCommands(CLI::App& app, const GlobalOptions& global);   // restart, suspend, mode
void AddWatchCommand(CLI::App& app, const GlobalOptions& global);      // watch
void AddReplayCommand(CLI::App& app, const GlobalOptions& global);     // replay
void AddDoctorCommand(CLI::App& app);                                  // doctor, where built
void AddBackupCommands(CLI::App& app, const GlobalOptions& global);    // backup, restore
void AddSeemBackupCommands(CLI::App& seem, const GlobalOptions& global);  // seem backup, restore, diff
void AddSeemMapCommands(CLI::App& seem, const GlobalOptions& global);     // seem maps, show, set
void AddSessionCommands(CLI::App& app, const GlobalOptions& global);   // shell, batch
void AddContactsCommands(CLI::App& app, const GlobalOptions& global);  // contacts export, import
void AddMessagesCommands(CLI::App& app, const GlobalOptions& global);  // messages export
// mount, umount, where built; not session lines: the mount's process is made
// before the library is loaded.
void AddMountCommands(CLI::App& app, const GlobalOptions& global);

// serve: the phone in a web browser; not a session line (it runs until Ctrl-C).
void AddServeCommand(CLI::App& app, const GlobalOptions& global);

// Every command above: the tool's own, and those of a session line (the
// shell's, a batch's).
void AddToolCommands(CLI::App& app, const GlobalOptions& global);

// Every command takes --help (and only that: ls uses -h for human sizes).
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description);
