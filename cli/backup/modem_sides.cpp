/*
 * Reads the phone book and the messages over one modem session, writes them into the backup folder
 * as a contacts file and a messages file, and records each in the manifest with its count and
 * SHA-256. On restore it either imports the saved contacts through a second modem session or
 * prints the import command to run instead.
 */
#include "backup/modem_sides.h"

#include <filesystem>

#include <fmt/core.h>

#include "backup/phone_manifest.h"
#include "backup/sha256.h"
#include "backup/terminal.h"
#include "modem/contact_formats.h"
#include "modem/message_formats.h"
#include "modem/message_list.h"
#include "modem/modem_session.h"
#include "modem/phone_book_run.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* BACKUP = "backup";

// The hash is taken from the same bytes that were written, and the count is whatever the caller
// passes, so the manifest side describes exactly the file on the disk.
PhoneManifestSide SaveSide(const fs::path& folder, const char* name, const std::string& bytes, size_t count) {
    ModemSession_WriteFile((folder / name).string(), bytes, BACKUP);
    return {name, count, Sha256_Hex(bytes.data(), bytes.size())};
}

}  // namespace

ModemSidesSaved ModemSides_Save(const GlobalOptions& global, const std::string& folder, bool quiet) {
    std::vector<Contact> contacts;
    std::vector<Message> messages;
    ModemSession_Run(global, "saving the phone book and the messages", [&](AtChannel& at) {
        {
            // The braces end the PhoneBook's life before the messages are read on the same
            // channel.
            PhoneBook book(at);
            contacts = PhoneBook_AllContacts(PhoneBook_ReadStorages(book, {}));
        }
        messages = Messages_Join(Messages_Read(at));
    });
    // The manifest is loaded only after the modem session and just its two sides are replaced, so
    // every other field is saved back as it was loaded.
    PhoneManifest manifest = PhoneManifest_Load(folder, BACKUP);
    manifest.contacts = SaveSide(folder, CONTACTS_FILE, Contacts_Write(contacts, ContactFormat::Vcf), contacts.size());
    manifest.messages = SaveSide(folder, MESSAGES_FILE, Messages_Write(messages, MessageFormat::Json), messages.size());
    PhoneManifest_Save(folder, manifest, BACKUP);
    if (!quiet)
        fmt::print("backup: {} contacts in {}, {} messages in {}\n", contacts.size(), CONTACTS_FILE, messages.size(),
                   MESSAGES_FILE);
    return {contacts.size(), messages.size()};
}

void ModemSides_OfferImport(const GlobalOptions& global, const std::string& folder, const ContactsOffer& offer) {
    const PhoneManifest manifest = PhoneManifest_Load(folder, "restore");
    // A manifest without a contacts side gets neither a question nor a hint, even when it records
    // messages.
    if (!manifest.contacts) return;
    const std::string file = (fs::path(folder) / CONTACTS_FILE).string();
    // A dry run or an incomplete restore never imports. Otherwise --contacts imports at once;
    // without it, the question is asked only when stdin is a terminal, so a piped run falls
    // through to the printed hint.
    const bool import =
        !offer.dryRun && offer.restored &&
        (offer.import ||
         (Terminal_StdinIsTerminal() &&
          Terminal_Confirm(fmt::format("restore: the backup holds {} contacts. Put them into free slots of the phone "
                                       "book?",
                                       manifest.contacts->count))));
    if (!import) {
        fmt::print("restore: the backup holds {} contacts; to put them into free slots of the phone book:\n"
                   "  corvane contacts import {} --dry-run   (then without --dry-run, or restore with --contacts)\n",
                   manifest.contacts->count, file);
        return;
    }
    ContactsImportOptions options;
    options.file = file;
    ModemSession_Run(global, "writing the phone book", [&](AtChannel& at) { ContactsImport_Run(at, options); });
}
