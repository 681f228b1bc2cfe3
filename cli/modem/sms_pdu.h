// Text messages as a phone stores them in PDU mode: one SMS-DELIVER (a
// message received) or SMS-SUBMIT (one written on the phone) with the address
// of its service centre in front. The bytes come from the phone and are
// untrusted: every field is read within the PDU's length, and a PDU that ends
// too early or holds an impossible length is refused with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SmsKind { Deliver, Submit };
enum class SmsCoding { Gsm7, Data8, Ucs2 };

// The service centre's time stamp of a received message, as it stands in the
// PDU: a two-digit year (the 2000s when below 90) and the zone in quarters of
// an hour east of UTC.
struct SmsTimeStamp {
    int year = 0;  // four digits
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int zoneQuarters = 0;
};

// One part of a concatenated message, from its user-data header.
struct SmsPart {
    uint16_t reference = 0;
    uint8_t total = 0;
    uint8_t number = 0;  // 1 to total
};

struct SmsMessage {
    SmsKind kind = SmsKind::Deliver;
    std::string serviceCentre;  // "+4917..." or empty
    std::string address;        // the sender of a received message, the recipient of a written one
    std::optional<SmsTimeStamp> time;  // received messages only
    SmsCoding coding = SmsCoding::Gsm7;
    std::string text;           // UTF-8; for 8-bit data its bytes in hexadecimal
    std::optional<SmsPart> part;
};

struct SmsDecoded {
    std::optional<SmsMessage> message;
    std::string error;  // why it was refused, when it was
};

SmsDecoded SmsPdu_Decode(const std::vector<uint8_t>& pdu);

// "1999-03-29T15:16:59+02:00".
std::string SmsTime_Iso(const SmsTimeStamp& time);
