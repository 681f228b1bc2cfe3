// Where the entries of a contacts file go in a phone book: the checking pass
// before anything is written. An entry goes to the slot it names when that
// slot is free (or over it with --replace), otherwise to the first free slot;
// an entry the phone book holds already is left; one that does not fit the
// phone's limits, or finds no free slot, is reported, never cut or dropped
// in silence.
#pragma once

#include <string>
#include <vector>

#include "modem/phone_book.h"

struct ImportPlan {
    std::vector<Contact> writes;       // storage and slot set
    std::vector<Contact> replaced;     // what the writes over an entry replace
    std::vector<std::string> present;  // entries found there already
    std::vector<std::string> refused;  // entries that do not go in, each with why
};

// `elsewhere` holds the entries of the phone's other phone books: an entry
// one of them holds (same name and number) is there already too, so that a
// whole export put back (the SIM's entries with the phone's) writes nothing
// twice.
ImportPlan ContactsImport_Plan(const PhoneBookStorage& book, const std::vector<Contact>& entries, bool replace,
                               bool ucs2, const std::vector<Contact>& elsewhere = {});
// The written entries that do not read back as written, each with what came back.
std::vector<std::string> ContactsImport_Check(const std::vector<Contact>& writes, const PhoneBookStorage& readBack);
