// The phone book and the messages in a whole-phone backup: read through the
// phone's modem mode once the files are saved, written beside them
// (contacts.vcf, messages.json) and recorded in the manifest; a restore
// offers the contacts import (it never writes the phone book on its own).
#pragma once

#include <string>

#include "session/session.h"

struct ModemSidesSaved {
    size_t contacts = 0, messages = 0;
};
// With `quiet`, the counts are not printed (the caller tells them).
ModemSidesSaved ModemSides_Save(const GlobalOptions& global, const std::string& folder, bool quiet = false);
// Tells how to put the saved contacts back, when the backup has them.
void ModemSides_OfferImport(const std::string& folder);
