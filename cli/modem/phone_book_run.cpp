/*
 * Drives phone book commands on top of PhoneBook. It parses --storage lists, reads the storages
 * asked for (all of them when none are named) and runs contacts import. Import reads and parses
 * the local file first, then reads every storage on the phone, picks a target, builds a plan
 * against the target and against the contacts held in the other storages, and prints it. A dry run
 * stops there. Otherwise it saves a vCard copy of the whole phone book, writes the planned
 * entries, reads the target back to check them, and reports through ToolError or InputError.
 */
#include "modem/phone_book_run.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "exit_status.h"
#include "local_disk.h"
#include "modem/contact_formats.h"
#include "modem/contacts_import.h"
#include "modem/modem_session.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* IMPORT = "contacts import";
constexpr const char* PREFERRED_STORAGE = "ME";
// 16 MiB: a file larger than 16777216 bytes is refused before parsing.
constexpr size_t MAX_CONTACTS_FILE = 16 << 20;
constexpr size_t MAX_STORAGE_NAME = 8;

// UTC time written as year, month and day, then 'T', hour, minute and second, then 'Z', so backup
// names sort in time order.
std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    gmtime_s(&parts, &now);
#else
    gmtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

std::string SaveCopy(const std::vector<PhoneBookStorage>& storages) {
    const fs::path folder = PhoneBookBackups_Folder();
    std::error_code error;
    // An error here is ignored: ModemSession_WriteFile fails later with its own message if the
    // folder is unusable.
    fs::create_directories(folder, error);
    const fs::path path = folder / ("phonebook-" + TimeStamp() + ".vcf");
    ModemSession_WriteFile(path.string(), Contacts_Write(PhoneBook_AllContacts(storages), ContactFormat::Vcf), IMPORT);
    return path.string();
}

// A storage named by the user must be offered; otherwise "ME" is preferred, then the first one
// offered.
std::string ChooseStorage(const std::vector<std::string>& offered, const std::string& wanted) {
    if (!wanted.empty()) {
        if (std::find(offered.begin(), offered.end(), wanted) == offered.end())
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: the phone has no {} phone book", IMPORT, wanted));
        return wanted;
    }
    if (std::find(offered.begin(), offered.end(), PREFERRED_STORAGE) != offered.end()) return PREFERRED_STORAGE;
    if (offered.empty()) throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: the phone has no phone book", IMPORT));
    return offered[0];
}

// The plan goes to standard output and refusals go to standard error, so the listing can be
// redirected on its own.
void PrintPlan(const ImportPlan& plan, bool dryRun) {
    for (const auto& w : plan.writes)
        fmt::print("{} '{}' {} -> {} slot {}\n", dryRun ? "would write" : "write", w.name, w.number, w.storage, w.index);
    for (const auto& r : plan.replaced) fmt::print("  replacing '{}' {} in slot {}\n", r.name, r.number, r.index);
    for (const auto& p : plan.present) fmt::print("already there: {}\n", p);
    for (const auto& r : plan.refused) fmt::print(stderr, "not imported: {}\n", r);
}

}  // namespace

// The loop runs while `start <= size`, so "ME," yields "ME" and then an empty name, which is
// refused; an empty list is refused the same way.
std::vector<std::string> Storages_Parse(const std::string& list) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        const bool plain = !name.empty() && name.size() <= MAX_STORAGE_NAME &&
                           std::all_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        if (!plain) throw InputError("--storage takes phone book names like ME,SM (capital letters, commas between)");
        names.push_back(name);
        start = end + 1;
    }
    return names;
}

// Every wanted name is checked before any storage is read, so an unknown name fails without
// reading anything.
std::vector<PhoneBookStorage> PhoneBook_ReadStorages(PhoneBook& book, const std::vector<std::string>& wanted) {
    const std::vector<std::string> offered = book.storages();
    for (const auto& name : wanted)
        if (std::find(offered.begin(), offered.end(), name) == offered.end())
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("the phone has no {} phone book (it offers {})", name,
                                                                 fmt::format("{}", fmt::join(offered, ","))));
    std::vector<PhoneBookStorage> storages;
    for (const auto& name : wanted.empty() ? offered : wanted) storages.push_back(book.read(name));
    return storages;
}

std::vector<Contact> PhoneBook_AllContacts(const std::vector<PhoneBookStorage>& storages) {
    std::vector<Contact> all;
    for (const auto& s : storages) all.insert(all.end(), s.contacts.begin(), s.contacts.end());
    return all;
}

std::string PhoneBookBackups_Folder() {
    // An empty base means no user data folder could be found.
    const fs::path base = LocalDisk_UserFolder(UserFolderKind::Data);
    if (base.empty())
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: no folder for the saved copy (set XDG_DATA_HOME or HOME)", IMPORT));
    return (base / "phonebook-backups").string();
}

void ContactsImport_Run(AtChannel& at, const ContactsImportOptions& options) {
    // The format is first guessed from the file name; --format overrides that guess.
    ContactFormat format = ContactFormat_OfFile(options.file);
    if (!options.format.empty() && !ContactFormat_Parse(options.format, format))
        throw InputError("--format takes vcf, csv or json");
    const std::vector<Contact> entries =
        Contacts_Read(ModemSession_ReadFile(options.file, MAX_CONTACTS_FILE), format);
    PhoneBook book(at);
    // Every storage is read, both for the saved copy and so the plan can see contacts held in
    // other storages.
    const std::vector<PhoneBookStorage> all = PhoneBook_ReadStorages(book, {});
    std::vector<std::string> offered;
    for (const auto& s : all) offered.push_back(s.name);
    const std::string target = ChooseStorage(offered, options.storage);
    // The dereference holds because ChooseStorage returns only names from `offered`, which come
    // from `all`.
    const PhoneBookStorage& storage = *std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.name == target; });
    std::vector<Contact> elsewhere;
    for (const auto& s : all)
        if (s.name != target) elsewhere.insert(elsewhere.end(), s.contacts.begin(), s.contacts.end());
    const ImportPlan plan = ContactsImport_Plan(storage, entries, options.replace, book.ucs2(), elsewhere);
    PrintPlan(plan, options.dryRun);
    if (options.dryRun) {
        fmt::print("dry run: nothing written\n");
        return;
    }
    if (!plan.writes.empty()) {
        // The copy is saved before the first write, so the phone book as it was survives a write
        // that fails partway.
        const std::string saved = SaveCopy(all);
        fmt::print("the phone book as it was is saved in {}\n", saved);
        for (const auto& w : plan.writes) book.write(w);
        // The target is read back after writing, and each planned write is compared with what the
        // phone now holds.
        const std::vector<std::string> wrong = ContactsImport_Check(plan.writes, book.read(target));
        for (const auto& w : wrong) fmt::print(stderr, "does not read back: {}\n", w);
        if (!wrong.empty())
            throw ToolError(ExitStatus::PhoneFailed, fmt::format("{}: {} entries do not read back as written; the phone "
                                                                 "book as it was is in {}",
                                                                 IMPORT, wrong.size(), saved));
    }
    fmt::print("{} written, {} there already, {} not imported\n", plan.writes.size(), plan.present.size(),
               plan.refused.size());
    // Refused entries make the run fail even after the other entries were written.
    if (!plan.refused.empty())
        throw ToolError(ExitStatus::PhoneFailed,
                        fmt::format("{}: incomplete: {} entries not imported", IMPORT, plan.refused.size()));
}
