// The virtual phone's sample phone books and messages.
#include "phone/modem_at.h"

namespace {

struct SampleEntry {
    const char* storage;
    unsigned index;
    const char* number;
    int type;
    const char16_t* name;
};

// ME has an empty slot (4) between entries and room to spare; SM is full.
const SampleEntry SAMPLE_ENTRIES[] = {
    {"ME", 1, "4930123456", 145, u"Anna Schmidt"},
    {"ME", 2, "79161234567", 145, u"Иван Петров"},
    {"ME", 3, "81312345678", 145, u"山田太郎"},
    {"ME", 5, "02079460000", 129, u"Zoë O'Brien"},
    {"ME", 6, "302101234567", 145, u"Ελένη"},
    {"ME", 7, "966501234567", 145, u"محمد"},
    {"ME", 8, "*86", 129, u"Mailbox"},
    {"ME", 9, "4915112345678", 145, u"Bea \U0001F382"},
    {"SM", 1, "4930555000", 145, u"Home"},
    {"SM", 2, "4930555111", 145, u"Office"},
    {"SM", 3, "030202020", 129, u"Taxi"},
    {"SM", 4, "4917012345", 145, u"Dad"},
    {"SM", 5, "0301234567", 129, u"Pizza, Pasta"},
};

struct SampleMessage {
    const char* storage;
    unsigned index;
    unsigned status;
    const char* pdu;
};

// Received from +491701234567 in 7-bit; in UCS-2 from +79161234567 (with a
// character outside the basic plane); the two parts of a concatenated message
// from +441632960123, the second stored first; one with characters of the
// extension table (€ ~ { } [ ] \ |) and a time zone west of UTC; one written
// on the phone and sent; and on the SIM one from the alphanumeric sender
// "Operator".
const SampleMessage SAMPLE_MESSAGES[] = {
    {"ME", 1, 1,
     "0791947101670000040C919471103254760000425071900351802AC8329BFD0699E5EF36888E2E83EC6939BD1E6683E0E8B7BB1C024DCB"
     "6550FE5D070140B81F"},
    {"ME", 2, 0,
     "0791947101670000040B919761214365F700084260108150002128041F0440043804320435044200210020041A0430043A002004340435"
     "043B0430003F0020D83DDE00"},
    {"ME", 3, 1,
     "0791947101670000440C9144612369103200004270203295854035050003420202E4EF775B07A2A3D373D0BC3C7EBBC92078584E07A5E7"
     "20F53BED2E9341F437888E2E83CC69F99CEE02"},
    {"ME", 4, 1,
     "0791947101670000440C9144612369103200004270203295754085050003420201A8E8F41C949E83C220F6DB7D06B5CBF379F85C06D1D1"
     "613A888E2E83E0E8B7BB0C9A97DD7450DA0DA2DFDF2078584E9FB340E2F2385C9F97416F7719346D4E41E8379B3C0785E9A0F67B4E07C5"
     "6A33D0181D9687C7F4B27C0E7ABBC7655018842E87C96539881E5E97E7A0347D0E02"},
    {"ME", 5, 0,
     "0791947101670000040B912121550521F300004210507000000A25C3F79C3E07C9609B3268D3036D5061385CFEC66F52A00DEFBDDEF840"
     "9B17680304"},
    {"ME", 6, 3, "0011000C919471103254760000AA0CD37219947FD741613A0807"},
    {"SM", 1, 1, "0791947101670000040ED04F78591EA6BFE500003221422100004013D9775D0E12A7D96C507A0E9297C3E4BC0B"},
};

}  // namespace

ModemContent ModemSample_Content() {
    ModemContent content;
    content.books = {{"ME", 1, 20, 32, 16, {}}, {"SM", 1, 5, 20, 14, {}}};
    for (const auto& e : SAMPLE_ENTRIES)
        for (auto& book : content.books)
            if (book.storage == e.storage) book.entries[e.index] = {e.number, e.type, e.name};
    content.messages = {{"ME", {}}, {"SM", {}}};
    for (const auto& m : SAMPLE_MESSAGES)
        for (auto& [storage, list] : content.messages)
            if (storage == m.storage) list.push_back({m.index, m.status, m.pdu});
    return content;
}
