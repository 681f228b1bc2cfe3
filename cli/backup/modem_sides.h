// The phone book and the messages in a whole-phone backup: read through the
// phone's modem mode once the files are saved, written beside them
// (contacts.vcf, messages.json) and recorded in the manifest; a restore
// offers the contacts import (it never writes the phone book on its own).
#pragma once

#include <string>

#include "session/session.h"

void ModemSides_Save(const GlobalOptions& global, const std::string& folder);
// Tells how to put the saved contacts back, when the backup has them.
void ModemSides_OfferImport(const std::string& folder);
