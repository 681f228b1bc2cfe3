// One field of a CSV line as RFC 4180 writes it: as it is, or in double
// quotes (a quote doubled) when it holds a comma, a quote or a line break.
// Shared by the contacts' and the messages' CSV exports.
#pragma once

#include <string>

std::string Csv_Field(const std::string& text);
