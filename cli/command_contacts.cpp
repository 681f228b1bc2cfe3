// contacts export, contacts import: the phone book through the phone's modem mode.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "modem/contact_formats.h"
#include "modem/modem_session.h"
#include "modem/phone_book_run.h"

namespace {

struct ExportOptions {
    std::string file = "-";
    std::string format;
    std::string storages;
};

void RunExport(const GlobalOptions& global, const ExportOptions& options) {
    // A file name picks the format through ContactFormat_OfFile, and standard output ("-")
    // defaults to vCard. An explicit --format overrides either, so "out.csv --format json" writes
    // JSON.
    ContactFormat format = options.file == "-" ? ContactFormat::Vcf : ContactFormat_OfFile(options.file);
    // An unknown --format word stops the command with an InputError before any modem session is
    // opened.
    if (!options.format.empty() && !ContactFormat_Parse(options.format, format))
        throw InputError("--format takes vcf, csv or json");
    // With no --storage the list stays empty, and the help text calls that every storage.
    // Otherwise Storages_Parse splits a list like "ME,SM".
    const std::vector<std::string> wanted = options.storages.empty() ? std::vector<std::string>{}
                                                                     : Storages_Parse(options.storages);
    std::vector<Contact> contacts;
    // The lambda fills `contacts`, captured by reference, so the list is still there after the
    // session returns.
    ModemSession_Run(global, "reading the phone book", [&](AtChannel& at) {
        PhoneBook book(at);
        contacts = PhoneBook_AllContacts(PhoneBook_ReadStorages(book, wanted));
    });
    // Written only once the phone is back: a failed read leaves no file.
    ModemSession_WriteFile(options.file, Contacts_Write(contacts, format), "contacts export");
    // Standard output carries only the contacts, so the count is printed only when a real file was
    // written.
    if (options.file != "-") fmt::print("{} contacts written to {}\n", contacts.size(), options.file);
}

void RunImport(const GlobalOptions& global, const ContactsImportOptions& options) {
    // The parsed result is discarded; the call only checks a given --storage before the phone is
    // switched to modem mode.
    if (!options.storage.empty()) Storages_Parse(options.storage);
    ModemSession_Run(global, "writing the phone book", [&](AtChannel& at) { ContactsImport_Run(at, options); });
}

}  // namespace

// Options live in shared_ptrs so the callbacks still own them after this function returns;
// `global` is captured by reference and must outlive the app. require_subcommand(1) makes
// `contacts` alone a usage error.
void AddContactsCommands(CLI::App& app, const GlobalOptions& global) {
    CLI::App* contacts = AddCommand(app, "contacts", "Export or import the phone book (through the phone's modem mode)");
    contacts->require_subcommand(1);

    auto exportOptions = std::make_shared<ExportOptions>();
    CLI::App* exportCommand = AddCommand(*contacts, "export", "Write the phone book to FILE (standard output: -)");
    exportCommand->add_option("FILE", exportOptions->file, "File to write (- for standard output, the default)");
    exportCommand->add_option("--format", exportOptions->format, "vcf, csv or json (default: from FILE's name, else vcf)");
    exportCommand->add_option("--storage", exportOptions->storages, "Phone books to read, like ME,SM (default: all)");
    exportCommand->callback([&global, exportOptions] { RunExport(global, *exportOptions); });

    auto importOptions = std::make_shared<ContactsImportOptions>();
    CLI::App* importCommand =
        AddCommand(*contacts, "import", "Write FILE's contacts into free slots of the phone book");
    // Import has no standard-input default: FILE is required.
    importCommand->add_option("FILE", importOptions->file, "vCard, CSV or JSON file")->required();
    importCommand->add_option("--format", importOptions->format, "vcf, csv or json (default: from FILE's name)");
    importCommand->add_option("--storage", importOptions->storage, "Phone book to write into (default: ME)");
    importCommand->add_flag("--dry-run", importOptions->dryRun, "Show what would be written; write nothing");
    importCommand->add_flag("--replace", importOptions->replace,
                            "Write an entry over the one in the slot it names (default: into a free slot)");
    importCommand->callback([&global, importOptions] { RunImport(global, *importOptions); });
}
