// The phone book and the messages in a whole-phone backup: read through the
// phone's modem mode once the files are saved, written beside them
// (contacts.vcf, messages.json) and recorded in the manifest; a restore
// offers the contacts import, and writes the phone book only when told to
// (an answer on a terminal or --contacts).
#pragma once

#include <string>

#include "session/session.h"

struct ModemSidesSaved {
    size_t contacts = 0, messages = 0;
};
// With `quiet`, the counts are not printed (the caller tells them).
ModemSidesSaved ModemSides_Save(const GlobalOptions& global, const std::string& folder, bool quiet = false);
// What restore does with the backup's contacts.
struct ContactsOffer {
    bool import = false;  // --contacts (--yes): import without asking
    bool dryRun = false;  // restore --dry-run: only tell
    bool restored = true; // every file went back: the phone is whole again
};
// When the backup holds contacts: imports them into free slots of the phone
// book (the contacts import, its saved copy and read-back included) when
// asked to, or when the user answers yes on a terminal; otherwise (dry run,
// files not restored, no terminal, no) tells the import command.
void ModemSides_OfferImport(const GlobalOptions& global, const std::string& folder, const ContactsOffer& offer);
