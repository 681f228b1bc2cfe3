// The phone book and message work the commands share (contacts export and
// import, messages export, backup): each runs inside a modem session.
#pragma once

#include <string>
#include <vector>

#include "modem/at_channel.h"
#include "modem/message_list.h"
#include "modem/phone_book.h"

// "ME,SM" -> ME, SM; InputError for an empty name or list.
std::vector<std::string> Storages_Parse(const std::string& list);

// Reads the named storages (every one the phone offers when `wanted` is
// empty); a named storage the phone lacks is a ToolError, before any is read.
std::vector<PhoneBookStorage> PhoneBook_ReadStorages(PhoneBook& book, const std::vector<std::string>& wanted);
std::vector<Contact> PhoneBook_AllContacts(const std::vector<PhoneBookStorage>& storages);

struct ContactsImportOptions {
    std::string file;
    std::string format;   // empty: from the file's name
    std::string storage;  // empty: ME when offered, else the first
    bool dryRun = false;
    bool replace = false;
};

// Plans, saves the phone book as it is, writes, reads back and compares.
// Prints what it does; throws ToolError when anything was refused or does
// not read back.
void ContactsImport_Run(AtChannel& at, const ContactsImportOptions& options);

// The folder for the saved copies of phone books: $XDG_DATA_HOME/corvane/phonebook-backups.
std::string PhoneBookBackups_Folder();
