/*
 * Renders decoded or undecodable messages as a JSON array, CSV rows or an mbox file.
 * Messages_Write picks the format: JsonOf and MboxOf build one message each, and the CSV branch
 * builds each row inline with Csv_Field. A message whose sms is empty carries its error and raw
 * PDU in place of text in every format. For mbox, each message gets a From_ line, mail headers and
 * a body quoted the mboxrd way, with dates built from the SMS timestamp by Weekday, AscTime and
 * MailDate.
 */
#include "modem/message_formats.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "modem/csv_field.h"

namespace {

const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The sender line's date when a message has none (a written one).
constexpr const char* NO_DATE_ASCTIME = "Thu Jan  1 00:00:00 1970";

// "?" covers a value outside the three named codings.
const char* CodingName(SmsCoding coding) {
    switch (coding) {
        case SmsCoding::Gsm7: return "gsm7";
        case SmsCoding::Data8: return "8bit";
        case SmsCoding::Ucs2: return "ucs2";
    }
    return "?";
}

// Indexes 4 and 7 with ' ' give "4 7"; an empty list gives an empty string.
std::string JoinIndexes(const std::vector<unsigned long>& indexes, char separator) {
    std::string out;
    for (auto index : indexes) {
        if (!out.empty()) out += separator;
        out += std::to_string(index);
    }
    return out;
}


// Empty when the message was not decoded or has no timestamp.
std::string Time(const Message& m) { return m.sms && m.sms->time ? SmsTime_Iso(*m.sms->time) : ""; }

nlohmann::json JsonOf(const Message& m) {
    nlohmann::json item = {{"storage", m.storage}, {"indexes", m.indexes}, {"status", MessageStatus_Text(m.status)}};
    // An undecoded message gets only error and pdu besides storage, indexes and status.
    if (!m.sms) {
        item["error"] = m.error;
        item["pdu"] = m.pdu;
        return item;
    }
    const SmsMessage& s = *m.sms;
    // The address key is from for a received message and to for a written one.
    item["kind"] = s.kind == SmsKind::Deliver ? "received" : "written";
    item[s.kind == SmsKind::Deliver ? "from" : "to"] = s.address;
    item["service_centre"] = s.serviceCentre;
    if (s.time) item["time"] = SmsTime_Iso(*s.time);
    item["coding"] = CodingName(s.coding);
    item["text"] = s.text;
    if (s.part) item["parts"] = {{"reference", s.part->reference}, {"total", s.part->total}};
    // The part number and incomplete flag appear only for a part kept alone by Messages_Join.
    if (m.incomplete && s.part) {
        item["part"] = s.part->number;
        item["incomplete"] = true;
    }
    return item;
}

// Zeller-free weekday: days since 1970-01-01 (a Thursday).
int Weekday(int y, int m, int d) {
    // Counts years from March, so January and February belong to the year before and the leap day
    // falls at a year's end.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    // Subtracting 719468 makes 1970-01-01 day 0, which gives (0 + 11) % 7 = 4, Thu; adding 11
    // keeps a negative remainder non-negative, and 2000-03-01 (day 11017) gives (6 + 11) % 7 = 3,
    // Wed.
    return static_cast<int>(((days % 7) + 11) % 7);
}

// Guards the MONTHS index and the date formatting; the day is not checked against the month, and
// second 60 passes.
bool PlausibleTime(const SmsTimeStamp& t) {
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 && t.minute < 60 &&
           t.second < 61;
}

std::string MailDate(const SmsTimeStamp& t) {
    // Quarter hours to minutes: zoneQuarters -14 gives 210 minutes, written -0330.
    const int minutes = (t.zoneQuarters < 0 ? -t.zoneQuarters : t.zoneQuarters) * 15;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", WEEKDAYS[Weekday(t.year, t.month, t.day)],
                  t.day, MONTHS[t.month - 1], t.year, t.hour, t.minute, t.second, t.zoneQuarters < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

// The day is space-padded to two columns, as in NO_DATE_ASCTIME.
std::string AscTime(const SmsTimeStamp& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d", WEEKDAYS[Weekday(t.year, t.month, t.day)],
                  MONTHS[t.month - 1], t.day, t.hour, t.minute, t.second, t.year);
    return text;
}

// An address as a mail header can hold it: letters, digits and + only.
std::string MailLocalPart(const std::string& address) {
    // With no usable character left, "unknown" keeps the address non-empty.
    std::string out;
    for (char c : address)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+') out += c;
    return out.empty() ? "unknown" : out;
}

// mboxrd: a body line that begins with any number of '>' and "From " gets one more '>'.
std::string QuoteFromLines(const std::string& text) {
    std::string out;
    size_t start = 0;
    // Running to size inclusive gives text ending in LF one more empty line, and empty text a
    // single LF; every output line ends in LF with any CR before it removed.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = line.find_first_not_of('>');
        // ">From x" becomes ">>From x"; a line of only '>' characters is left as it is.
        if (first != std::string::npos && line.compare(first, 5, "From ") == 0) out += '>';
        out += line;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::string MboxOf(const Message& m) {
    const bool dated = m.sms && m.sms->time && PlausibleTime(*m.sms->time);
    const bool received = m.sms && m.sms->kind == SmsKind::Deliver;
    const std::string address = MailLocalPart(m.sms ? m.sms->address : "");
    // Addresses use the reserved .invalid domain, so the mail addresses never resolve.
    std::string mail = "From " + address + "@sms.invalid ";
    mail += dated ? AscTime(*m.sms->time) : std::string(NO_DATE_ASCTIME);
    mail += "\n";
    // A received message names its sender in From, a written one its recipient in To.
    mail += received ? "From: <" + address + "@sms.invalid>\n" : "To: <" + address + "@sms.invalid>\n";
    if (dated) mail += "Date: " + MailDate(*m.sms->time) + "\n";
    mail += "Subject: SMS " + std::string(received ? "from " : "to ") + address + "\n";
    mail += "X-SMS-Storage: " + m.storage + " " + JoinIndexes(m.indexes, ' ') + "\n";
    mail += std::string("X-SMS-Status: ") + MessageStatus_Text(m.status) + "\n";
    mail += "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n";
    // An undecoded message's body holds the decoding error and the raw PDU, so nothing is lost.
    const std::string body = m.sms ? m.sms->text : "(not decoded: " + m.error + ")\nPDU " + m.pdu;
    // The extra LF leaves a blank line before the next From_ line.
    return mail + QuoteFromLines(body) + "\n";
}

}  // namespace

bool MessageFormat_Parse(const std::string& name, MessageFormat& format) {
    if (name == "json") format = MessageFormat::Json;
    else if (name == "csv") format = MessageFormat::Csv;
    else if (name == "mbox") format = MessageFormat::Mbox;
    else return false;
    return true;
}

MessageFormat MessageFormat_OfFile(const std::string& path) {
    const auto endsWith = [&path](const std::string& end) {
        // The suffix match keeps exact case, so .CSV falls back to JSON.
        return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
    };
    if (endsWith(".csv")) return MessageFormat::Csv;
    if (endsWith(".mbox")) return MessageFormat::Mbox;
    return MessageFormat::Json;
}

std::string Messages_Write(const std::vector<Message>& messages, MessageFormat format) {
    std::string out;
    if (format == MessageFormat::Json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : messages) list.push_back(JsonOf(m));
        return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    if (format == MessageFormat::Csv) {
        out = "storage,indexes,status,kind,address,time,text\r\n";
        for (const auto& m : messages) {
            // An undecoded message has kind undecoded, empty address and time, and its PDU in the
            // text column.
            const std::string kind = !m.sms ? "undecoded" : m.sms->kind == SmsKind::Deliver ? "received" : "written";
            out += Csv_Field(m.storage) + "," + JoinIndexes(m.indexes, ' ') + "," + MessageStatus_Text(m.status) + "," +
                   kind + "," + Csv_Field(m.sms ? m.sms->address : "") + "," + Time(m) + "," +
                   Csv_Field(m.sms ? m.sms->text : m.pdu) + "\r\n";
        }
        return out;
    }
    // Any format other than JSON and CSV writes mbox.
    for (const auto& m : messages) out += MboxOf(m);
    return out;
}
