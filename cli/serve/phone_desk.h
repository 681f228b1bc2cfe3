// What the web page asks of the phone, carried out by the same routines as the
// tool's commands: listings (remote_files), transfers (PhoneWrite_Whole,
// Copy_FromPhone, the get's plan and run), rm/mkdir/rmdir (phone_manage), seem
// writes (SeemSafeWrite_Run) and their put back (SeemRestore_Run), backups and
// restores (PhoneBackup_Run, PhoneRestore_Run). The desk adds only what a
// page needs: one operation on the phone at a time, the phone's state, the
// progress of an operation as events, and a cancel that stops it as Ctrl-C
// stops a command.
//
// Each answer is JSON; a refusal is a WebRefusal (the HTTP status and the
// words for the page); a failure of the operation itself a ToolError with
// the command's own message.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvane_library.h"
#include "seem_maps/seem_map.h"
#include "serve/event_hub.h"
#include "session/session.h"

class WebRefusal : public std::runtime_error {
public:
    WebRefusal(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

struct DeskFolders {
    std::filesystem::path scratch;  // downloads on their way to the browser
    std::filesystem::path backups;  // the page's whole-phone backups, one folder each
};

class PhoneDesk {
public:
    // `seemMap`: the seem map chosen (as `seem show --map`), or empty for
    // every map found; the maps are read again for each request, so that a
    // map added or mended shows without a restart.
    // `global`: the tool's options, for the steps in the phone's modem mode
    // (the port, the wait for the phone's return).
    PhoneDesk(const CorvaneLibrary& library, const GlobalOptions& global, EventHub& hub, DeskFolders folders,
              std::string seemMap = {});

    // Follows the library's connect and disconnect events on a thread of its
    // own, telling the page, and carries out repairs owed to a phone that comes
    // back (pending_repairs.h) before anything else reaches it.
    void followLink();

    nlohmann::json state();
    nlohmann::json list(const std::string& folder);
    nlohmann::json upload(const std::string& path, const std::string& job, const std::string& bytes, bool makeFolders);
    // The file's bytes.
    std::string download(const std::string& path, const std::string& job);
    // The folder and everything below it, as a zip.
    std::string downloadFolder(const std::string& path, const std::string& job);
    nlohmann::json makeFolder(const std::string& path);
    // A file, or a folder with everything below it.
    nlohmann::json remove(const std::string& path);
    // Copied, verified, then the old name deleted.
    nlohmann::json rename(const std::string& from, const std::string& to, const std::string& job);
    nlohmann::json cancel(const std::string& job);
    nlohmann::json seemRead(uint16_t seem, uint16_t record);
    nlohmann::json seemWrite(uint16_t seem, uint16_t record, uint32_t offset, const std::vector<uint8_t>& data);
    // The record's named fields from the seem maps, with their values (none
    // when no map describes the record).
    nlohmann::json seemFields(uint16_t seem, uint16_t record);
    // FIELD=VALUE edits as `seem set` makes them: refused (FieldRefused) when
    // a value does not fit its type; when a changed field has a warning and
    // `confirmed` is false, nothing is written and the answer holds
    // "confirm": true with the warnings; else one safe write a record.
    nlohmann::json seemSet(const std::vector<std::string>& edits, bool confirmed);
    // Puts back the record saved before a write, named by its folder's name.
    nlohmann::json seemPutBack(const std::string& saved);
    nlohmann::json mode(const std::string& target);
    // The phone's files as `corvane backup` saves them; with `contacts`, then
    // the phone book and the messages too (through the phone's modem mode, as
    // the command does unless --no-contacts), the page told beforehand that
    // the phone leaves command mode for some seconds.
    nlohmann::json backup(const std::string& job, bool contacts);
    nlohmann::json listBackups();
    nlohmann::json restore(const std::string& name, bool dryRun, const std::string& job);

private:
    // Runs `operation` with the phone to itself; with a job, its progress
    // goes to the page and a cancel of that job stops it.
    template <typename Operation>
    auto withPhone(const std::string& job, Operation operation);
    std::filesystem::path backupFolder(const std::string& name) const;
    void removeTree(const std::string& path);
    // The folders a file's path names that the phone lacks.
    void makeFoldersOf(const std::string& path);
    // The seem maps a request uses, read again each time (a map edited while
    // the server runs is used at once); a map with problems is left out and
    // its problems told on the server's log once, not at every request.
    std::vector<SeemMap> chooseMaps();

    const CorvaneLibrary& library_;
    const GlobalOptions& global_;
    EventHub& hub_;
    DeskFolders folders_;
    std::string seemMap_;
    std::mutex phone_;       // one operation on the phone at a time
    std::mutex jobs_;        // guards the two below
    std::string runningJob_;
    std::set<std::string> cancelled_;  // cancels of jobs still waiting for the phone
    std::vector<std::string> volumeCache_;  // the volumes' letters while the phone stays
    std::mutex told_;                      // guards the one below
    std::set<std::string> toldMapProblems_;  // map problems told on the log already
};
