// The phone book in files: vCard 3.0, CSV and JSON out; the same three in,
// for an import. Each contact keeps its storage and slot, so that a file the
// tool wrote goes back to the slots it came from.
#pragma once

#include <string>
#include <vector>

#include "modem/phone_book.h"

enum class ContactFormat { Vcf, Csv, Json };

// "vcf", "csv", "json"; false for another name.
bool ContactFormat_Parse(const std::string& name, ContactFormat& format);
// The format a file's name ends with (".vcf", ...); vCard for another.
ContactFormat ContactFormat_OfFile(const std::string& path);

std::string Contacts_Write(const std::vector<Contact>& contacts, ContactFormat format);
// Reads a file's contacts; throws InputError naming what is wrong (a line, a
// field, text that is not UTF-8). A vCard with several numbers gives one
// contact per number: a phone book entry holds one.
std::vector<Contact> Contacts_Read(const std::string& bytes, ContactFormat format);
