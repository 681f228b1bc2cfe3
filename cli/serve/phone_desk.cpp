/*
 * Carries out the web page's requests on the phone by calling the tool's own routines and shaping
 * their results as JSON or bytes. Most phone work goes through withPhone, which holds phone_ so
 * only one operation reaches the phone at a time, records the running job under jobs_, and
 * forwards the library's progress to the EventHub as throttled "progress" events. state and
 * followLink take phone_ directly. cancel either interrupts the running job or files the job in
 * cancelled_, so withPhone refuses it when its turn comes. Transfers that need local bytes use a
 * ScratchFolder, which is removed in the background once the answer is built.
 */
#include "serve/phone_desk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/core.h>

#include "backup/local_files.h"
#include "backup/modem_sides.h"
#include "backup/phone_backup.h"
#include "backup/phone_files.h"
#include "backup/seem_backup.h"
#include "backup/seem_records.h"
#include "backup/seem_safe_write.h"
#include "backup/sha256.h"
#include "exit_status.h"
#include "interrupt.h"
#include "phone_manage.h"
#include "remote_files.h"
#include "seem_address.h"
#include "seem_maps/map_lookup.h"
#include "seem_maps/named_fields.h"
#include "serve/web_paths.h"
#include "serve/zip_writer.h"
#include "session/link_events.h"
#include "transfers/file_copy.h"
#include "transfers/pending_repairs.h"
#include "transfers/phone_write.h"
#include "transfers/progress.h"
#include "transfers/transfer_plan.h"
#include "transfers/transfer_run.h"
#include "volumes.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Passed as the attributes of every file the page uploads.
constexpr uint16_t NEW_FILE_ATTRIBUTES = 0;
// The longest single wait for a link event; when a wait ends without one, the loop in followLink
// simply waits again.
constexpr auto LINK_EVENT_WAIT = std::chrono::hours(1);
// Progress events at most this often: a bar needs no more, and a fast
// transfer must not spend its time telling.
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(100);

// Words returned by mode() for each target, matched on the first string; a target not listed here
// gets an answer with only its name.
const char* const MODE_WORDS[][2] = {
    {"modem", "The phone becomes a modem (AT commands on its serial port) until it is brought back."},
    {"card", "The phone shows its memory card to the computer as a disk; the phone's own files are out of reach "
             "meanwhile."},
    {"command", "The phone's usual mode, in which Corvane reaches its files and seems: the library brings a phone "
                "in modem or memory-card mode back to it."},
};

// Published as a "step" event before the contacts part of a backup, while the phone is still
// answering, so the page can say why it will drop out.
constexpr const char* CONTACTS_STEP =
    "saving the phone book and the messages: the phone leaves command mode for some seconds (its modem mode) "
    "and comes back";

// The base name is for display; the full path is what the page sends back in its next request.
json Entry(const RemoteEntry& entry) {
    return {{"name", Remote_BaseName(entry.name)},
            {"path", entry.name},
            {"size", entry.size},
            {"attributes", entry.attributes},
            {"folder", entry.isDirectory()}};
}

// Binary mode keeps the bytes exactly as the copy wrote them, so a download or a rename sees the
// phone's bytes unchanged.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Everything before the last slash: "/C/a/b.txt" gives "/C/a", and "/a" gives an empty string,
// which upload treats as a file placed outside any volume.
std::string Parent(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A volume is a slash and one character, such as "/C"; list takes it to exist, makeFoldersOf stops
// climbing at it, and remove refuses it.
bool IsVolume(const std::string& path) { return path.size() == 2 && path[0] == '/'; }

// A folder of its own under `root` for one operation's files, gone with it:
// removed on a thread of its own, since removing files just flushed to the
// disk can take longer than the transfer's last part (a tenth of a second
// for a hundred files), and the answer need not wait for it.
class ScratchFolder {
public:
    // Tries "<stamp>-0", then "<stamp>-1", and so on; create_directory returns false for a folder
    // that already exists, so two operations started within the same stamp still get separate
    // folders.
    explicit ScratchFolder(const fs::path& root) {
        fs::create_directories(root);
        for (int attempt = 0;; ++attempt) {
            path_ = root / fmt::format("{}-{}", Local_UtcStamp(), attempt);
            if (fs::create_directory(path_)) break;
        }
    }
    // The path is captured by value because the ScratchFolder is gone before the thread runs;
    // errors are ignored since nothing waits for the result.
    ~ScratchFolder() {
        std::thread([path = path_] {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }).detach();
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

PhoneDesk::PhoneDesk(const CorvaneLibrary& library, const GlobalOptions& global, EventHub& hub, DeskFolders folders,
                     std::string seemMap)
    : library_(library), global_(global), hub_(hub), folders_(std::move(folders)), seemMap_(std::move(seemMap)) {}

// Takes phone_ first, so a queued operation waits here. It then takes jobs_ and either turns a
// cancel filed while it waited into an Interrupted error, or marks itself as the running job and
// clears any leftover cancel. cancel takes only jobs_, so it can answer while an operation holds
// the phone.
template <typename Operation>
auto PhoneDesk::withPhone(const std::string& job, Operation operation) {
    std::lock_guard phone(phone_);
    {
        std::lock_guard jobs(jobs_);
        // erase returns how many entries it removed, so a cancel filed for this job is used up
        // exactly once.
        if (!job.empty() && cancelled_.erase(job)) throw ToolError(ExitStatus::Interrupted, "cancelled before it began");
        runningJob_ = job;
        Interrupt_ClearCancel();
    }
    // Runs on every way out, including a throw from the connection check or the operation. It
    // drops the progress observer and clears the running job and the cancel flag, so the next
    // operation starts clean.
    struct Finish {
        PhoneDesk& desk;
        ~Finish() {
            Progress_Observe({});
            std::lock_guard jobs(desk.jobs_);
            desk.runningJob_.clear();
            Interrupt_ClearCancel();
        }
    } finish{*this};
    // Checked only after Finish exists, so this refusal still resets the running job.
    if (!Session_PhoneConnected()) throw WebRefusal(503, "no phone is connected");
    if (!job.empty()) {
        // Starting one interval in the past lets the first report through at once.
        auto last = std::chrono::steady_clock::now() - PROGRESS_EVERY;
        Progress_Observe([this, job, last](uint64_t done, uint64_t total) mutable {
            const auto now = std::chrono::steady_clock::now();
            // A report less than 100 ms after the last one is dropped unless done has reached
            // total, so the final count always reaches the page. For example, reports at 0, 40 and
            // 120 ms are published at 0 and 120.
            if (now - last < PROGRESS_EVERY && done < total) return;
            last = now;
            hub_.publish("progress", {{"job", job}, {"done", done}, {"total", total}});
        });
    }
    // The operation's return type becomes withPhone's, so each caller gets its JSON or bytes
    // straight back.
    return operation();
}

// The thread is detached and uses this for as long as the process runs.
void PhoneDesk::followLink() {
    std::thread([this] {
        for (;;) {
            const auto event = Session_NextEvent(std::chrono::duration_cast<std::chrono::milliseconds>(LINK_EVENT_WAIT));
            if (!event) {
                // Ctrl-C (the tool is ending) or a cancel: the wait itself is not what was stopped.
                std::this_thread::sleep_for(PROGRESS_EVERY);
                continue;
            }
            // Any status other than 1 is published to the page as a disconnect.
            const bool connected = event->status == 1;
            if (connected) {
                // Holding phone_ keeps page operations off the phone until the stale volume
                // letters are dropped and any owed repairs have run; the next state() reads the
                // volumes again.
                std::lock_guard phone(phone_);
                volumeCache_.clear();
                Repair_CarryPending(library_);
            }
            hub_.publish("link", {{"connected", connected}, {"text", Session_EventText(*event)}});
        }
    }).detach();
}

// Not through withPhone: with no phone connected it answers "connected": false instead of
// refusing. The volume letters are cached until the next connect; free space is asked for each
// time, and -1 from the library becomes null.
json PhoneDesk::state() {
    std::lock_guard phone(phone_);
    json answer = {{"connected", Session_PhoneConnected()}, {"volumes", json::array()}};
    if (!Session_PhoneConnected()) return answer;
    if (volumeCache_.empty()) volumeCache_ = Volume_Letters(library_);
    for (const auto& letter : volumeCache_) {
        const int32_t free = library_.File_GetFreeSpace(("/" + letter + "/").c_str());
        answer["volumes"].push_back({{"name", "/" + letter},
                                     {"free", free == -1 ? json(nullptr) : json(static_cast<uint32_t>(free))}});
    }
    return answer;
}

json PhoneDesk::list(const std::string& folder) {
    return withPhone("", [&] {
        const std::string pattern = folder + "/*";
        const std::string prefix = folder + "/";
        json entries = json::array();
        for (const RemoteEntry& entry : Remote_Search(library_, &pattern, "ls"))
            if (entry.name.size() > prefix.size() && entry.name.find('/', prefix.size()) == std::string::npos)
                entries.push_back(Entry(entry));
        // An empty listing could be an empty folder or no folder at all; one look at the path
        // itself tells which. A volume is taken to exist.
        if (entries.empty() && !IsVolume(folder)) {
            const auto self = Remote_Find(library_, folder, "ls");
            if (!self || !self->isDirectory())
                throw WebRefusal(404, fmt::format("{}: no such folder on the phone", folder));
        }
        return json{{"path", folder}, {"entries", entries}};
    });
}

json PhoneDesk::upload(const std::string& path, const std::string& job, const std::string& bytes, bool makeFolders) {
    // Refused before waiting for the phone.
    if (Parent(path).empty()) throw WebRefusal(400, "a file goes inside a volume");
    return withPhone(job, [&] {
        if (makeFolders) makeFoldersOf(path);
        // The write looks the path up itself (a folder of that name is refused there).
        if (bytes.size() > UINT32_MAX) throw WebRefusal(413, "too large for the phone");
        const auto total = static_cast<uint32_t>(bytes.size());
        Progress progress("put", total);
        PhoneWrite_Whole(
            library_, path, NEW_FILE_ATTRIBUTES, total,
            [&, offset = size_t{0}](uint8_t* data, uint32_t count) mutable {
                std::copy_n(bytes.data() + offset, count, data);
                offset += count;
            },
            [&](uint32_t done) { progress.update(done); }, "put");
        return json{{"path", path}, {"size", total}};
    });
}

void PhoneDesk::makeFoldersOf(const std::string& path) {
    // The nearest folder that is there, looked for from the file up (a look
    // at a folder lists everything below it: the volume's is the dearest),
    // then the missing ones made from there down.
    std::vector<std::string> missing;
    // Climbs from the file's parent until a folder that exists or a volume is reached, collecting
    // each missing folder. For "/C/a/b/f.txt" where only "/C/a" exists, missing becomes
    // ["/C/a/b"].
    for (std::string folder = Parent(path); !IsVolume(folder) && !Remote_Find(library_, folder, "mkdir");
         folder = Parent(folder))
        missing.push_back(folder);
    // Walked in reverse so each parent is made before its children.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
        PhoneManage_Run(library_, *PhoneManage_Find("mkdir"), *folder);
}

std::string PhoneDesk::download(const std::string& path, const std::string& job) {
    return withPhone(job, [&] {
        const auto entry = Remote_Find(library_, path, "get");
        if (!entry) throw WebRefusal(404, fmt::format("get: {}: no such file on the phone", path));
        if (entry->isDirectory()) throw WebRefusal(409, fmt::format("get: {}: a folder", path));
        // Declared inside the operation, so removal starts only when the lambda returns, after
        // ReadWhole already holds the bytes.
        const ScratchFolder scratch(folders_.scratch);
        const fs::path local = scratch.path() / "file";
        // One file of the entry's size.
        TransferProgress progress(1, entry->size);
        Copy_FromPhone(library_, path, entry->size, local.string(), progress);
        return ReadWhole(local);
    });
}

std::string PhoneDesk::downloadFolder(const std::string& path, const std::string& job) {
    return withPhone(job, [&] {
        const ScratchFolder scratch(folders_.scratch);
        TransferRequest request;
        request.sources = {path};
        // The trailing slash makes the destination a folder the tree is copied into.
        request.destination = scratch.path().string() + "/";
        request.recursive = true;
        // The plan's own look at the path tells whether it is a folder (a
        // second look would list everything below it once more).
        const TransferPlan plan = Plan_FromPhone(library_, request);
        // If the plan lists the path itself as a file item, the path is a file, not a folder;
        // failures mean it was not found. Both cases answer 404.
        const auto isTheFile = [&](const CopyItem& item) { return !item.folder && item.from == path; };
        if (!plan.failures.empty() || std::any_of(plan.items.begin(), plan.items.end(), isTheFile))
            throw WebRefusal(404, fmt::format("get: {}: no such folder on the phone", path));
        // The page shows the progress: no line a file and no bar on the
        // server's terminal, whose output may be a pipe nobody reads. The
        // copies are only on their way into the zip: no flush to the disk.
        TransferSettings settings;
        settings.quiet = true;
        settings.flush = false;
        Transfer_Run(library_, Direction::FromPhone, plan, settings);
        // The zip is built while the scratch folder still exists; its removal starts after this
        // returns.
        return Zip_Folder(scratch.path());
    });
}

json PhoneDesk::makeFolder(const std::string& path) {
    return withPhone("", [&] {
        PhoneManage_Run(library_, *PhoneManage_Find("mkdir"), path);
        return json{{"path", path}};
    });
}

void PhoneDesk::removeTree(const std::string& path) {
    const auto entry = Remote_Find(library_, path, "rm");
    if (!entry) throw WebRefusal(404, fmt::format("rm: {}: no such file or folder on the phone", path));
    if (!entry->isDirectory()) return PhoneManage_Run(library_, *PhoneManage_Find("rm"), path);
    // Everything below, the deepest first: files, then each folder once empty.
    const std::string pattern = path + "/*";
    auto below = Remote_Search(library_, &pattern, "rm");
    // Reverse name order puts a folder's contents before the folder itself, because "/C/a/b/x"
    // sorts after "/C/a/b". Each folder is therefore empty when rmdir reaches it.
    std::sort(below.begin(), below.end(), [](const RemoteEntry& a, const RemoteEntry& b) { return a.name > b.name; });
    for (const RemoteEntry& item : below) {
        // Checked before each item, so a cancel leaves part of the tree deleted and the error says
        // so.
        if (Interrupt_Requested()) throw ToolError(ExitStatus::Interrupted, fmt::format("rm: {}: stopped part of the way", path));
        PhoneManage_Run(library_, *PhoneManage_Find(item.isDirectory() ? "rmdir" : "rm"), item.name);
    }
    PhoneManage_Run(library_, *PhoneManage_Find("rmdir"), path);
}

json PhoneDesk::remove(const std::string& path) {
    // Refused before waiting for the phone.
    if (IsVolume(path)) throw WebRefusal(400, "a volume cannot be deleted");
    return withPhone("", [&] {
        removeTree(path);
        return json{{"path", path}};
    });
}

json PhoneDesk::rename(const std::string& from, const std::string& to, const std::string& job) {
    return withPhone(job, [&] {
        const auto entry = Remote_Find(library_, from, "mv");
        if (!entry) throw WebRefusal(404, fmt::format("mv: {}: no such file on the phone", from));
        if (entry->isDirectory()) throw WebRefusal(409, fmt::format("mv: {}: only files are renamed here", from));
        // An existing target is refused rather than overwritten.
        if (Remote_Find(library_, to, "mv")) throw WebRefusal(409, fmt::format("mv: {}: the name is taken", to));
        // The copy is made and verified before the old name goes: a failure
        // on the way leaves the file where it was.
        const ScratchFolder scratch(folders_.scratch);
        const fs::path local = scratch.path() / "file";
        // The fetch tells its progress to a function it always calls.
        const std::string hash =
            PhoneFile_Fetch(library_, from, entry->size, entry->attributes, local, "mv", [](uint64_t) {});
        const std::string bytes = ReadWhole(local);
        PhoneFile_Put(library_, to, entry->attributes, std::vector<uint8_t>(bytes.begin(), bytes.end()), "mv");
        // The old name is deleted only after this check passes; on a mismatch both names remain on
        // the phone.
        if (PhoneFile_Hash(library_, to, entry->size) != hash)
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("mv: {}: the copy does not read back the same; {} is kept", to, from));
        PhoneManage_Run(library_, *PhoneManage_Find("rm"), from);
        return json{{"from", from}, {"to", to}};
    });
}

json PhoneDesk::cancel(const std::string& job) {
    // An operation without a job (a listing) is never cancelled.
    if (job.empty()) throw WebRefusal(400, "no job named");
    std::lock_guard jobs(jobs_);
    // A running job is stopped through the interrupt flag, which withPhone clears when that job
    // ends. Any other name is filed in cancelled_ and consumed only when a job of that name
    // reaches withPhone; a name that never arrives stays in the set.
    if (runningJob_ == job) {
        Interrupt_Cancel();
        return {{"job", job}, {"cancelled", "running"}};
    }
    cancelled_.insert(job);
    return {{"job", job}, {"cancelled", "waiting"}};
}

json PhoneDesk::seemRead(uint16_t seem, uint16_t record) {
    return withPhone("", [&] {
        const SeemRecordRead read = SeemRecord_Read(library_, seem, record);
        const std::string name = Seem_Name({seem, record});
        if (read.outcome == SeemReadOutcome::Refused) throw WebRefusal(404, fmt::format("seem {}: the phone has no such record", name));
        if (read.outcome == SeemReadOutcome::LinkFailed)
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem {}: the phone stopped answering", name));
        std::string hex;
        // Two lowercase hex digits per byte: the bytes 0x0A and 0xFF become "0aff".
        for (uint8_t byte : read.bytes) hex += fmt::format("{:02x}", byte);
        return json{{"name", name}, {"seem", seem}, {"record", record}, {"data", hex}};
    });
}

json PhoneDesk::seemWrite(uint16_t seem, uint16_t record, uint32_t offset, const std::vector<uint8_t>& data) {
    return withPhone("", [&] {
        SeemSafeWrite request{{seem, record}, offset, data, true, false};
        // The returned folder is answered twice: by its name, which seemPutBack accepts, and by
        // its full path for display.
        const fs::path saved = SeemSafeWrite_Run(library_, request);
        return json{{"name", Seem_Name({seem, record})}, {"saved", saved.filename().string()}, {"savedIn", saved.string()}};
    });
}

namespace {

// Finds a field's map by address: the field points into one map's vector, so it lies between that
// vector's first and last elements. This only works with the same vector the fields were taken
// from.
const SeemMap* MapOf(const std::vector<SeemMap>& maps, const SeemField* field) {
    for (const SeemMap& map : maps)
        if (!map.fields.empty() && field >= &map.fields.front() && field <= &map.fields.back()) return &map;
    return nullptr;
}

// Flattens every field change across all records into one list; "warning" is added only for fields
// that carry one.
json ChangesJson(const std::vector<RecordEdit>& made) {
    json changes = json::array();
    for (const RecordEdit& edit : made)
        for (const FieldChange& change : edit.changes) {
            json one = {{"field", change.field->name},
                        {"record", Seem_Name({edit.seem, edit.record})},
                        {"before", change.before.text},
                        {"after", change.after.text}};
            if (!change.field->warning.empty()) one["warning"] = change.field->warning;
            changes.push_back(one);
        }
    return changes;
}

}  // namespace

// A map found with problems is left out, as the commands leave it out (they
// say so on the terminal; the server on its log, once for each problem).
std::vector<SeemMap> PhoneDesk::chooseMaps() {
    // The maps are read anew on each call; only their warnings are remembered across calls.
    std::vector<std::string> warnings;
    std::vector<SeemMap> maps = SeemMaps_Choose(seemMap_, warnings);
    // Requests arrive on several threads, so the set of warnings already told is guarded by told_.
    const std::lock_guard<std::mutex> lock(told_);
    for (const std::string& warning : warnings)
        if (toldMapProblems_.insert(warning).second) fmt::print(stderr, "corvane serve: {}\n", warning);
    return maps;
}

json PhoneDesk::seemFields(uint16_t seem, uint16_t record) {
    // Maps are read and the record's fields looked up before the phone is taken, so a slow read of
    // the maps holds no other operation back.
    const std::vector<SeemMap> maps = chooseMaps();
    const std::vector<const SeemField*> fields = SeemMaps_RecordFields(maps, seem, record);
    return withPhone("", [&] {
        const SeemRecordRead read = NamedFields_Read(library_, seem, record, "seem fields");
        if (read.outcome == SeemReadOutcome::Refused)
            throw WebRefusal(404, fmt::format("seem {}: the phone has no such record", Seem_Name({seem, record})));
        json answer = NamedFields_RecordJson(seem, record, read, fields);
        // The map is judged from the first field; with no fields the answer's "map" is null.
        const SeemMap* map = fields.empty() ? nullptr : MapOf(maps, fields.front());
        answer["map"] = map ? json{{"name", map->name}, {"path", map->path}} : json(nullptr);
        return answer;
    });
}

json PhoneDesk::seemSet(const std::vector<std::string>& edits, bool confirmed) {
    if (edits.empty()) throw WebRefusal(400, "no field to change");
    const std::vector<SeemMap> maps = chooseMaps();
    // Parsed before the phone is taken, so a bad edit is refused without waiting.
    const std::vector<RecordEdits> records = NamedFields_Parse(maps, edits);
    return withPhone("", [&] {
        const std::vector<RecordEdit> made = NamedFields_Make(library_, records, "seem set");
        json answer = {{"changes", ChangesJson(made)}, {"writes", json::array()}};
        const bool changes = std::any_of(made.begin(), made.end(), [](const RecordEdit& e) { return !e.writeBytes.empty(); });
        const bool confirm = std::any_of(made.begin(), made.end(), [](const RecordEdit& e) { return e.needsConfirmation; });
        // Nothing to write: the answer lists the changes with an empty "writes".
        if (!changes) return answer;
        // Returns before any write; web_app answers this with 409 so the page can ask and resend
        // with confirmed set.
        if (confirm && !confirmed) {
            answer["confirm"] = true;
            answer["error"] = "a field with a warning changes: confirm first; nothing written";
            return answer;
        }
        // One saved copy per record written, each answered with the name seemPutBack accepts.
        for (const NamedFieldsWrite& write : NamedFields_Write(library_, made, true))
            answer["writes"].push_back({{"name", Seem_Name({write.seem, write.record})},
                                        {"saved", write.saved.filename().string()},
                                        {"savedIn", write.saved.string()}});
        return answer;
    });
}

json PhoneDesk::seemPutBack(const std::string& saved) {
    // Checked before the name is joined to the backup root, so only an allowed name is used to
    // build the path.
    if (!WebPath_NameAllowed(saved)) throw WebRefusal(400, "not a saved copy's name");
    const fs::path folder = SeemSafeWrite_BackupRoot() / saved;
    if (!fs::is_directory(folder)) throw WebRefusal(404, fmt::format("no saved copy named {}", saved));
    return withPhone("", [&] {
        // The library is handed over through a function returning the reference held by the desk.
        const SeemRestoreSummary summary = SeemRestore_Run([this]() -> const CorvaneLibrary& { return library_; }, folder, {}, false);
        if (summary.failed > 0) throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem restore: {} failed", summary.failed));
        return json{{"written", summary.written}, {"unchanged", summary.unchanged}, {"from", folder.string()}};
    });
}

json PhoneDesk::mode(const std::string& target) {
    return withPhone("", [&] {
        if (target == "modem") library_.Mode_SwitchToAT();
        else if (target == "card") library_.Mode_SwitchToTF();
        else if (target != "command") throw WebRefusal(400, "no such mode");
        for (const auto& words : MODE_WORDS)
            if (target == words[0]) return json{{"mode", target}, {"what", words[1]}};
        return json{{"mode", target}};
    });
}

fs::path PhoneDesk::backupFolder(const std::string& name) const {
    // The same name check as seemPutBack, before the name is joined to folders_.backups.
    if (!WebPath_NameAllowed(name)) throw WebRefusal(400, "not a backup's name");
    return folders_.backups / name;
}

json PhoneDesk::backup(const std::string& job, bool contacts) {
    return withPhone(job, [&] {
        PhoneBackupOptions options;
        // One new folder per backup, named by the UTC stamp; its file name is the name restore
        // accepts.
        options.folder = folders_.backups / Local_UtcStamp();
        // An incomplete file backup throws before the contacts step, so the phone never leaves
        // command mode after a failed backup.
        PhoneBackup_RequireComplete(PhoneBackup_Run([this]() -> const CorvaneLibrary& { return library_; }, options));
        if (contacts) {
            hub_.publish("step", {{"job", job}, {"text", CONTACTS_STEP}});
            ModemSides_Save(global_, options.folder.string());
        }
        return json{{"name", options.folder.filename().string()},
                    {"folder", options.folder.string()},
                    {"contacts", contacts}};
    });
}

json PhoneDesk::listBackups() {
    json backups = json::array();
    // An error_code is passed so a missing backups folder lists no backups instead of throwing.
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folders_.backups, error))
        if (item.is_directory()) names.push_back(item.path().filename().string());
    // Sorted in descending name order.
    std::sort(names.rbegin(), names.rend());
    for (const auto& name : names) backups.push_back({{"name", name}, {"folder", (folders_.backups / name).string()}});
    return {{"root", folders_.backups.string()}, {"backups", backups}};
}

json PhoneDesk::restore(const std::string& name, bool dryRun, const std::string& job) {
    const fs::path folder = backupFolder(name);
    // An unknown name answers 404 before waiting for the phone.
    if (!fs::is_directory(folder)) throw WebRefusal(404, fmt::format("no backup named {}", name));
    return withPhone(job, [&] {
        const PhoneRestoreSummary summary =
            PhoneRestore_Run([this]() -> const CorvaneLibrary& { return library_; }, folder, dryRun);
        return json{{"name", name}, {"dryRun", dryRun}, {"written", summary.written}, {"unchanged", summary.unchanged},
                    {"failed", summary.failed}};
    });
}
