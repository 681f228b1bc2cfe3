/*
 * Returns text unchanged unless it needs quoting; then quotes it, doubling quotes.
 */
#include "modem/csv_field.h"

std::string Csv_Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}
