#include "modem/sms_pdu.h"

#include <cstdio>

#include "modem/text_codes.h"

namespace {

constexpr uint8_t MTI_MASK = 0x03;
constexpr uint8_t MTI_DELIVER = 0x00;
constexpr uint8_t MTI_SUBMIT = 0x01;
constexpr uint8_t UDHI_BIT = 0x40;
constexpr uint8_t VPF_SHIFT = 3;
constexpr uint8_t TYPE_OF_NUMBER_MASK = 0x70;
constexpr uint8_t INTERNATIONAL = 0x10;
constexpr uint8_t ALPHANUMERIC = 0x50;
constexpr size_t TIME_STAMP_BYTES = 7;
constexpr size_t MAX_ADDRESS_DIGITS = 20;  // the address field holds at most 10 bytes of digits
constexpr size_t MAX_SERVICE_CENTRE_BYTES = 11;
// Information elements of the user-data header that carry a part number.
constexpr uint8_t IE_CONCAT_8BIT = 0x00;
constexpr uint8_t IE_CONCAT_16BIT = 0x08;

struct PduError {
    std::string why;
};

// Reads a PDU front to back; every read past its end throws PduError.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint8_t byte(const char* what) {
        if (at_ >= bytes_.size()) throw PduError{std::string("the PDU ends in its ") + what};
        return bytes_[at_++];
    }
    std::vector<uint8_t> bytes(size_t count, const char* what) {
        if (count > bytes_.size() - at_) throw PduError{std::string("the PDU ends in its ") + what};
        std::vector<uint8_t> out(bytes_.begin() + static_cast<long>(at_), bytes_.begin() + static_cast<long>(at_ + count));
        at_ += count;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(bytes_.size() - at_, "user data"); }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// Semi-octet digits, low nibble first; an F nibble pads an odd count.
std::string Digits(const std::vector<uint8_t>& bytes, size_t count) {
    static const char DIGITS[] = "0123456789*#abc";
    std::string out;
    for (size_t i = 0; i < count && i / 2 < bytes.size(); ++i) {
        const uint8_t nibble = i % 2 == 0 ? bytes[i / 2] & 0x0F : bytes[i / 2] >> 4;
        if (nibble == 0x0F) break;
        out += DIGITS[nibble];
    }
    return out;
}

std::string AddressText(uint8_t type, const std::vector<uint8_t>& value, size_t digits) {
    // An alphanumeric address counts the semi-octets its septets fill.
    if ((type & TYPE_OF_NUMBER_MASK) == ALPHANUMERIC) return Gsm7_Decode(Gsm7_Unpack(value, 0, digits * 4 / 7));
    const std::string number = Digits(value, digits);
    return (type & TYPE_OF_NUMBER_MASK) == INTERNATIONAL && !number.empty() ? "+" + number : number;
}

// The originator or destination address: its length in digits, its type,
// the digits.
std::string ReadAddress(Reader& in, const char* what) {
    const uint8_t digits = in.byte(what);
    if (digits > MAX_ADDRESS_DIGITS) throw PduError{std::string("its ") + what + " is longer than an address can be"};
    const uint8_t type = in.byte(what);
    return AddressText(type, in.bytes((digits + 1u) / 2, what), digits);
}

// The service centre in front: its length in bytes (the type included), or 0.
std::string ReadServiceCentre(Reader& in) {
    const uint8_t length = in.byte("service centre");
    if (length == 0) return {};
    if (length > MAX_SERVICE_CENTRE_BYTES) throw PduError{"its service centre is longer than an address can be"};
    const uint8_t type = in.byte("service centre");
    return AddressText(type, in.bytes(length - 1u, "service centre"), (length - 1u) * 2);
}

int Bcd(uint8_t swapped) { return (swapped & 0x0F) * 10 + (swapped >> 4); }

SmsTimeStamp ReadTimeStamp(Reader& in) {
    const std::vector<uint8_t> b = in.bytes(TIME_STAMP_BYTES, "time stamp");
    SmsTimeStamp t;
    const int year = Bcd(b[0]);
    t.year = year < 90 ? 2000 + year : 1900 + year;
    t.month = Bcd(b[1]);
    t.day = Bcd(b[2]);
    t.hour = Bcd(b[3]);
    t.minute = Bcd(b[4]);
    t.second = Bcd(b[5]);
    // The zone's sign is bit 3 of the byte, in front of its tens digit.
    const int quarters = (b[6] & 0x07) * 10 + (b[6] >> 4);
    t.zoneQuarters = (b[6] & 0x08) ? -quarters : quarters;
    return t;
}

// The validity period of a written message: none, one byte, or seven.
void SkipValidityPeriod(Reader& in, uint8_t firstOctet) {
    const uint8_t format = (firstOctet >> VPF_SHIFT) & 0x03;
    if (format == 0) return;
    in.bytes(format == 2 ? 1 : TIME_STAMP_BYTES, "validity period");
}

SmsCoding CodingOf(uint8_t dcs) {
    const uint8_t group = dcs >> 4;
    if (group <= 0x07) {
        // The general groups (and those marked for deletion): bits 3-2.
        if (dcs & 0x20) throw PduError{"its text is compressed, which the tool does not read"};
        const uint8_t alphabet = (dcs >> 2) & 0x03;
        if (alphabet == 1) return SmsCoding::Data8;
        if (alphabet == 2) return SmsCoding::Ucs2;
        return SmsCoding::Gsm7;  // 0, and 3 (reserved) read as the default alphabet
    }
    if (group == 0x0E) return SmsCoding::Ucs2;              // message waiting, UCS-2
    if (group == 0x0F) return (dcs & 0x04) ? SmsCoding::Data8 : SmsCoding::Gsm7;
    return SmsCoding::Gsm7;  // message waiting (C, D) and the reserved groups
}

// Looks for a part number among the header's information elements.
std::optional<SmsPart> ReadHeader(const std::vector<uint8_t>& header) {
    std::optional<SmsPart> part;
    for (size_t i = 0; i + 1 < header.size();) {
        const uint8_t id = header[i];
        const size_t length = header[i + 1];
        if (i + 2 + length > header.size()) throw PduError{"an element of its user-data header runs past the header"};
        const uint8_t* data = header.data() + i + 2;
        SmsPart p;
        if (id == IE_CONCAT_8BIT && length == 3) {
            p = {data[0], data[1], data[2]};
        } else if (id == IE_CONCAT_16BIT && length == 4) {
            p = {static_cast<uint16_t>(data[0] << 8 | data[1]), data[2], data[3]};
        } else {
            i += 2 + length;
            continue;
        }
        // A part numbered 0 or past the total is ignored, as phones do.
        if (p.total != 0 && p.number != 0 && p.number <= p.total) part = p;
        i += 2 + length;
    }
    return part;
}

void ReadUserData(Reader& in, uint8_t firstOctet, SmsMessage& m) {
    const uint8_t length = in.byte("user data length");
    const std::vector<uint8_t> data = in.rest();
    const bool septets = m.coding == SmsCoding::Gsm7;
    const size_t needed = septets ? (length * 7u + 7u) / 8u : length;
    if (data.size() < needed) throw PduError{"its user data is shorter than its length says"};
    size_t headerBytes = 0;
    if (firstOctet & UDHI_BIT) {
        if (data.empty()) throw PduError{"it announces a user-data header but has no user data"};
        headerBytes = data[0] + 1u;
        if (headerBytes > needed) throw PduError{"its user-data header is longer than its user data"};
        m.part = ReadHeader(std::vector<uint8_t>(data.begin() + 1, data.begin() + static_cast<long>(headerBytes)));
    }
    if (septets) {
        // The text starts on the first septet boundary after the header.
        const size_t headerSeptets = (headerBytes * 8 + 6) / 7;
        if (headerSeptets > length) throw PduError{"its user-data header is longer than its user data"};
        m.text = Gsm7_Decode(Gsm7_Unpack(data, headerSeptets * 7, length - headerSeptets));
        return;
    }
    const std::vector<uint8_t> body(data.begin() + static_cast<long>(headerBytes), data.begin() + length);
    m.text = m.coding == SmsCoding::Ucs2 ? Ucs2_Decode(body.data(), body.size()) : Hex_Encode(body);
}

SmsMessage Decode(const std::vector<uint8_t>& pdu) {
    Reader in(pdu);
    SmsMessage m;
    m.serviceCentre = ReadServiceCentre(in);
    const uint8_t first = in.byte("first octet");
    const uint8_t type = first & MTI_MASK;
    if (type != MTI_DELIVER && type != MTI_SUBMIT) throw PduError{"it is neither a received nor a written message"};
    m.kind = type == MTI_DELIVER ? SmsKind::Deliver : SmsKind::Submit;
    if (m.kind == SmsKind::Submit) in.byte("message reference");
    m.address = ReadAddress(in, m.kind == SmsKind::Deliver ? "sender" : "recipient");
    in.byte("protocol identifier");
    m.coding = CodingOf(in.byte("coding scheme"));
    if (m.kind == SmsKind::Deliver) m.time = ReadTimeStamp(in);
    else SkipValidityPeriod(in, first);
    ReadUserData(in, first, m);
    return m;
}

}  // namespace

SmsDecoded SmsPdu_Decode(const std::vector<uint8_t>& pdu) {
    try {
        return {Decode(pdu), {}};
    } catch (const PduError& e) {
        return {std::nullopt, e.why};
    }
}

std::string SmsTime_Iso(const SmsTimeStamp& t) {
    const int minutes = (t.zoneQuarters < 0 ? -t.zoneQuarters : t.zoneQuarters) * 15;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.zoneQuarters < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return text;
}
