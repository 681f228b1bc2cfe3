// The modem side's parts on their own: PDU decoding, the GSM alphabet, joining
// the parts of a message, the AT channel over a scripted port in virtual time,
// the import's plan and the contacts files.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "exit_status.h"
#include "modem/at_channel.h"
#include "modem/contact_formats.h"
#include "modem/contacts_import.h"
#include "modem/message_list.h"
#include "modem/sms_pdu.h"
#include "modem/text_codes.h"

namespace {

// A string that is not hexadecimal records a test failure here and yields an empty vector, so the
// caller goes on and decodes nothing instead of stopping the whole test.
std::vector<uint8_t> Bytes(const std::string& hex) {
    const auto bytes = Hex_Decode(hex);
    EXPECT_TRUE(bytes.has_value()) << hex;
    return bytes.value_or(std::vector<uint8_t>{});
}

// --- PDUs ----------------------------------------------------------------------

struct PduCase {
    const char* what;
    const char* pdu;
    SmsKind kind;
    const char* serviceCentre;
    const char* address;
    const char* time;  // "" for none
    SmsCoding coding;
    const char* text;
    // Set only for a message that is one part of a longer one; the three values are compared one
    // by one in DecodesEachCase.
    std::optional<SmsPart> part;
};

// The first two are the long-published "hellohello" examples (a received
// message from a number of national type, and a written one with a one-byte
// validity period); the others are made by hand or are the virtual phone's.
const PduCase PDU_CASES[] = {
    {"received, national sender", "07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37",
     SmsKind::Deliver, "+27381000015", "27838890001", "1999-03-29T15:16:59+02:00", SmsCoding::Gsm7, "hellohello",
     std::nullopt},
    {"written, relative validity", "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", SmsKind::Submit, "",
     "+46708251358", "", SmsCoding::Gsm7, "hellohello", std::nullopt},
    {"8-bit data shown in hexadecimal", "000404912143000442507190035180030102FF", SmsKind::Deliver, "", "+1234",
     "2024-05-17T09:30:15+02:00", SmsCoding::Data8, "0102FF", std::nullopt},
    {"UCS-2 part with a 16-bit reference", "0044049121430008425071900351800B0608041234030200480069", SmsKind::Deliver, "",
     "+1234", "2024-05-17T09:30:15+02:00", SmsCoding::Ucs2, "Hi", SmsPart{0x1234, 3, 2}},
    {"UCS-2 with a character outside the basic plane",
     "0791947101670000040B919761214365F700084260108150002128041F0440043804320435044200210020041A0430043A002004340435"
     "043B0430003F0020D83DDE00",
     SmsKind::Deliver, "+491710760000", "+79161234567", "2024-06-01T18:05:00+03:00", SmsCoding::Ucs2,
     "Привет! Как дела? 😀", std::nullopt},
    {"7-bit part after a header (fill bits)",
     "0791947101670000440C9144612369103200004270203295854035050003420202E4EF775B07A2A3D373D0BC3C7EBBC92078584E07A5E7"
     "20F53BED2E9341F437888E2E83CC69F99CEE02",
     SmsKind::Deliver, "+491710760000", "+441632960123", "2024-07-02T23:59:58+01:00", SmsCoding::Gsm7,
     "room: this second part is joined to the first.", SmsPart{0x42, 2, 2}},
    {"extension table, zone west of UTC",
     "0791947101670000040B912121550521F300004210507000000A25C3F79C3E07C9609B3268D3036D5061385CFEC66F52A00DEFBDDEF840"
     "9B17680304",
     SmsKind::Deliver, "+491710760000", "+12125550123", "2024-01-05T07:00:00-05:00", SmsCoding::Gsm7,
     "Costs 20€ ~ {approx} [ok] \\ |", std::nullopt},
    {"alphanumeric sender", "0791947101670000040ED04F78591EA6BFE500003221422100004013D9775D0E12A7D96C507A0E9297C3E4BC0B",
     SmsKind::Deliver, "+491710760000", "Operator", "2023-12-24T12:00:00+01:00", SmsCoding::Gsm7,
     "Your bill is ready.", std::nullopt},
};

TEST(SmsPdu, DecodesEachCase) {
    for (const auto& c : PDU_CASES) {
        SCOPED_TRACE(c.what);
        const SmsDecoded d = SmsPdu_Decode(Bytes(c.pdu));
        ASSERT_TRUE(d.message.has_value()) << d.error;
        const SmsMessage& m = *d.message;
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.serviceCentre, c.serviceCentre);
        EXPECT_EQ(m.address, c.address);
        // A message without a time stamp is compared as the empty string, which is what the table
        // uses for "none".
        EXPECT_EQ(m.time ? SmsTime_Iso(*m.time) : "", c.time);
        EXPECT_EQ(m.coding, c.coding);
        EXPECT_EQ(m.text, c.text);
        // ASSERT rather than EXPECT, so the loop never dereferences a part that the decoder left
        // empty.
        ASSERT_EQ(m.part.has_value(), c.part.has_value());
        if (c.part) {
            EXPECT_EQ(m.part->reference, c.part->reference);
            EXPECT_EQ(m.part->total, c.part->total);
            EXPECT_EQ(m.part->number, c.part->number);
        }
    }
}

// Each case patches one coding byte into the same received PDU and checks which alphabet the
// decoder picks for it and how it then shows the text.
TEST(SmsPdu, CodingGroupsChooseTheAlphabet) {
    struct Case {
        uint8_t dcs;
        SmsCoding coding;
    };
    const Case cases[] = {{0x00, SmsCoding::Gsm7}, {0x04, SmsCoding::Data8}, {0x08, SmsCoding::Ucs2},
                          {0x11, SmsCoding::Gsm7}, {0x48, SmsCoding::Ucs2}, {0xC0, SmsCoding::Gsm7},
                          {0xE0, SmsCoding::Ucs2}, {0xF0, SmsCoding::Gsm7}, {0xF4, SmsCoding::Data8}};
    for (const auto& c : cases) {
        // "A" in each coding's own form: one septet, or the bytes 41 / 0041.
        std::string hex = "0004049121430000425071900351800141";
        // Hex characters 14 and 15 are the eighth byte of the base PDU, where the case's coding
        // byte goes.
        hex.replace(14, 2, Hex_Encode({c.dcs}));
        // For UCS-2 the last two bytes (length 1 and one septet) are replaced by a length of 2 and
        // the bytes 00 41, so the text is still "A".
        if (c.coding == SmsCoding::Ucs2) hex = hex.substr(0, hex.size() - 4) + "020041";
        SCOPED_TRACE(Hex_Encode({c.dcs}));
        const SmsDecoded d = SmsPdu_Decode(Bytes(hex));
        ASSERT_TRUE(d.message.has_value()) << d.error;
        EXPECT_EQ(d.message->coding, c.coding);
        // 8-bit data is shown as hexadecimal, so the byte 41 reads back as "41" and not as a
        // letter.
        EXPECT_EQ(d.message->text, c.coding == SmsCoding::Data8 ? "41" : "A");
    }
}

// Each malformed PDU must give no message and an error whose text contains the case's phrase; only
// the phrase is matched, so the messages around it may change.
TEST(SmsPdu, RefusesWhatItCannotHoldWithTheReason) {
    struct Case {
        const char* pdu;
        const char* reason;
    };
    const Case cases[] = {
        {"", "ends in its service centre"},
        {"00", "ends in its first octet"},
        {"0004", "ends in its sender"},
        {"000415", "longer than an address can be"},
        {"0C91", "service centre is longer than an address can be"},
        {"0002049121430000", "neither a received nor a written message"},
        {"0004049121430000425071900351800B", "shorter than its length says"},
        {"00040491214300004250719003518005E8329BFD", "shorter than its length says"},
        {"0044049121430004425071900351800307000102", "header is longer than its user data"},
        {"0044049121430004425071900351800403000409", "runs past the header"},
        {"00040491214300204250719003518001C1", "compressed"},
        {"0004049121430000425071900351", "ends in its time stamp"},
        {"001100049121430000", "ends in its validity period"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pdu);
        const SmsDecoded d = SmsPdu_Decode(Bytes(c.pdu));
        EXPECT_FALSE(d.message.has_value());
        EXPECT_NE(d.error.find(c.reason), std::string::npos) << d.error;
    }
}

TEST(Gsm7, EscapesAndEdges) {
    struct Case {
        std::vector<uint8_t> septets;
        const char* text;
    };
    // Expected edge cases: an escape with nothing after it yields nothing, an escape before a code
    // without an extension falls back to the plain character, and two escapes give a space.
    const Case cases[] = {
        {{0x00, 0x02, 0x11}, "@$_"},       {{0x1B, 0x65}, "€"},  {{0x1B, 0x0A}, "\f"},
        {{0x1B, 0x3C, 0x1B, 0x3E}, "[]"},  {{0x1B}, ""},         {{0x41, 0x1B}, "A"},
        {{0x1B, 0x41}, "A"},               {{0x1B, 0x1B}, " "},  {{0x7F, 0x5F}, "à§"},
    };
    for (const auto& c : cases) EXPECT_EQ(Gsm7_Decode(c.septets), c.text);
    EXPECT_EQ(Gsm7_Encode("[€]"), (std::vector<uint8_t>{0x1B, 0x3C, 0x1B, 0x65, 0x1B, 0x3E}));
    // A character with no form in the GSM alphabet makes the encoder give up entirely rather than
    // drop it.
    EXPECT_FALSE(Gsm7_Encode("漢").has_value());
}

TEST(Ucs2, SurrogatesAndOddBytes) {
    const uint8_t pair[] = {0xD8, 0x3D, 0xDE, 0x00};
    EXPECT_EQ(Ucs2_Decode(pair, 4), "😀");
    const uint8_t lone[] = {0xD8, 0x3D, 0x00, 0x41};
    // A high surrogate not followed by a low one becomes U+FFFD (bytes EF BF BD), and the next
    // unit still decodes.
    EXPECT_EQ(Ucs2_Decode(lone, 4), "\xEF\xBF\xBD" "A");
    const uint8_t odd[] = {0x00, 0x41, 0x42};
    // A trailing odd byte cannot form a 16-bit unit and also becomes U+FFFD.
    EXPECT_EQ(Ucs2_Decode(odd, 3), "A\xEF\xBF\xBD");
    EXPECT_EQ(Ucs2_Encode("a😀"), (std::vector<uint8_t>{0x00, 0x61, 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_FALSE(Ucs2_Encode("\xC0\x80").has_value());  // overlong
}

// --- joining the parts -------------------------------------------------------

const char* const PART_ONE =
    "0791947101670000440C9144612369103200004270203295754085050003420201A8E8F41C949E83C220F6DB7D06B5CBF379F85C06D1D1"
    "613A888E2E83E0E8B7BB0C9A97DD7450DA0DA2DFDF2078584E9FB340E2F2385C9F97416F7719346D4E41E8379B3C0785E9A0F67B4E07C5"
    "6A33D0181D9687C7F4B27C0E7ABBC7655018842E87C96539881E5E97E7A0347D0E02";
// PART_TWO reuses the table's second part of reference 0x42, and PART_ONE is expected to join in
// front of it; SINGLE is a one-part message.
const char* const PART_TWO = PDU_CASES[5].pdu;
const char* const SINGLE = PDU_CASES[6].pdu;

// Builds what the phone sends for a message list: a "+CMGL:" header with the index, then the PDU
// on the next line, as Messages_ParseList reads it.
std::vector<std::string> Listing(const std::vector<std::pair<int, const char*>>& messages) {
    std::vector<std::string> lines;
    for (const auto& [index, pdu] : messages) {
        lines.push_back("+CMGL: " + std::to_string(index) + ",1,,0");
        lines.push_back(pdu);
    }
    return lines;
}

TEST(MessageJoin, PartsJoinInTheirOrderOrStayApartWhenOneIsMissing) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, const char*>> listed;
        // Each inner vector holds a joined message's storage indexes in part order, so {4, 3}
        // means the part stored at 4 comes first.
        std::vector<std::vector<unsigned long>> indexes;  // per message
        std::vector<bool> incomplete;
    };
    const Case cases[] = {
        {"second part stored first", {{3, PART_TWO}, {4, PART_ONE}}, {{4, 3}}, {false}},
        {"a single between the parts", {{1, PART_ONE}, {2, SINGLE}, {3, PART_TWO}}, {{1, 3}, {2}}, {false, false}},
        {"a part missing", {{3, PART_TWO}, {5, SINGLE}}, {{3}, {5}}, {true, false}},
        {"a part twice", {{3, PART_TWO}, {4, PART_TWO}}, {{3}, {4}}, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // "ME" is passed as the storage the listing came from.
        const auto messages = Messages_Join(Messages_ParseList("ME", Listing(c.listed)));
        ASSERT_EQ(messages.size(), c.indexes.size());
        for (size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].indexes, c.indexes[i]);
            EXPECT_EQ(messages[i].incomplete, c.incomplete[i]);
        }
    }
    // The joined text is part one's text followed directly by part two's, with nothing added
    // between them.
    const auto joined = Messages_Join(Messages_ParseList("ME", Listing({{3, PART_TWO}, {4, PART_ONE}})));
    EXPECT_EQ(joined[0].sms->text,
              "This is a long message that the phone sent in two parts, because one SMS holds at most 153 characters "
              "once a header takes its room: this second part is joined to the first.");
}

TEST(MessageJoin, AnUndecodablePduIsKeptAsItIs) {
    // An undecodable PDU still yields a message that keeps its raw hex and the decoder's error;
    // "0Z" fails earlier, at the hex step.
    const auto messages = Messages_Join(Messages_ParseList("SM", {"+CMGL: 7,0,,3", "00020304", "+CMGL: 8,0,,1", "0Z"}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_FALSE(messages[0].sms.has_value());
    EXPECT_EQ(messages[0].pdu, "00020304");
    EXPECT_NE(messages[0].error.find("neither"), std::string::npos);
    EXPECT_EQ(messages[1].error, "the PDU is not hexadecimal");
    // A header with no PDU line after it, or an index that is not a number, throws rather than
    // giving a message.
    EXPECT_THROW(Messages_ParseList("ME", {"+CMGL: 1,1,,5"}), ModemError);
    EXPECT_THROW(Messages_ParseList("ME", {"+CMGL: x,1,,5", "00"}), ModemError);
}

// --- the AT channel ----------------------------------------------------------

// A port that hands out scripted chunks; a read with nothing left waits its
// whole time-out on the virtual clock.
class ScriptedPort : public ModemPort {
public:
    // Chunks are handed out in order; a read smaller than a chunk takes its front and leaves the
    // rest for the next read.
    std::deque<std::string> chunks;
    // When set, a read with no chunks left returns -1 instead of timing out.
    bool goneWhenEmpty = false;
    // Everything the channel wrote, so a test can check the exact bytes of the command.
    std::string written;
    // Virtual clock in milliseconds, advanced only by reads that find nothing.
    uint64_t nowMs = 0;

    bool write(const std::string& bytes) override {
        written += bytes;
        return true;
    }
    long read(char* buffer, size_t size, int timeoutMs) override {
        if (chunks.empty()) {
            if (goneWhenEmpty) return -1;
            // Waiting costs the whole time-out at once, so silence tests run instantly but still
            // see real elapsed time.
            nowMs += static_cast<uint64_t>(timeoutMs);
            return 0;
        }
        std::string& chunk = chunks.front();
        const size_t n = std::min(size, chunk.size());
        std::copy(chunk.begin(), chunk.begin() + static_cast<long>(n), buffer);
        chunk.erase(0, n);
        if (chunk.empty()) chunks.pop_front();
        return static_cast<long>(n);
    }
};

struct ChannelRun {
    std::vector<std::string> lines;
    std::optional<ModemFault> fault;
    uint64_t elapsedMs = 0;
};

ChannelRun Exchange(ScriptedPort& port, const std::string& command) {
    // The clock reads the port's virtual time and the interrupt check always says no.
    AtChannel at(port, [&port] { return port.nowMs; }, [] { return false; });
    ChannelRun run;
    const uint64_t start = port.nowMs;
    try {
        run.lines = at.command(command);
    } catch (const ModemError& e) {
        run.fault = e.fault;
    }
    // Measured even when the command threw, so time-out tests can check how long the channel
    // waited.
    run.elapsedMs = port.nowMs - start;
    return run;
}

TEST(AtChannel, RepliesFinalResultsAndFaults) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        bool gone;
        std::vector<std::string> lines;
        std::optional<ModemFault> fault;
    };
    // One byte over the channel's line limit, whether or not a line end follows it.
    const std::string longLine(AT_LINE_MAX_BYTES + 1, 'x');
    const Case cases[] = {
        {"echo left out", {"AT+CPBS=?\r\r\n+CPBS: (\"ME\")\r\n\r\nOK\r\n"}, false, {"+CPBS: (\"ME\")"}, std::nullopt},
        {"split anywhere", {"\r\n+CP", "BS: (\"ME\")\r", "\n\r\nO", "K\r\n"}, false, {"+CPBS: (\"ME\")"}, std::nullopt},
        {"an echo later is a line", {"\r\nX\r\nAT+CPBS=?\r\nOK\r\n"}, false, {"X", "AT+CPBS=?"}, std::nullopt},
        {"ERROR", {"\r\nERROR\r\n"}, false, {}, ModemFault::Refused},
        {"+CME ERROR", {"\r\n+CME ERROR: 21\r\n"}, false, {}, ModemFault::Refused},
        {"+CMS ERROR", {"\r\n+CMS ERROR: 302\r\n"}, false, {}, ModemFault::Refused},
        {"a line too long, ended", {longLine + "\r\nOK\r\n"}, false, {}, ModemFault::Garbled},
        {"a line too long, never ended", {longLine}, false, {}, ModemFault::Garbled},
        {"silent", {}, false, {}, ModemFault::Silent},
        {"silent after a line", {"\r\n+CPBS: (\"ME\")\r\n"}, false, {}, ModemFault::Silent},
        {"gone", {"\r\n+CPBS"}, true, {}, ModemFault::Gone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPort port;
        port.chunks.assign(c.chunks.begin(), c.chunks.end());
        port.goneWhenEmpty = c.gone;
        const ChannelRun run = Exchange(port, "AT+CPBS=?");
        // Every case expects the command written once, ended by a carriage return, whatever the
        // reply was.
        EXPECT_EQ(port.written, "AT+CPBS=?\r");
        EXPECT_EQ(run.fault, c.fault);
        // Braced because EXPECT_EQ expands to an if/else of its own.
        if (!c.fault) {
            EXPECT_EQ(run.lines, c.lines);
        }
    }
}

TEST(AtChannel, GivesUpAfterItsSilenceTimeOutInVirtualTime) {
    ScriptedPort port;
    const ChannelRun run = Exchange(port, "AT");
    EXPECT_EQ(run.fault, ModemFault::Silent);
    EXPECT_GE(run.elapsedMs, static_cast<uint64_t>(AT_SILENCE_TIMEOUT_MS));
    // The channel must wait at least its silence time-out but overshoot it by less than a second
    // of virtual time.
    EXPECT_LT(run.elapsedMs, static_cast<uint64_t>(AT_SILENCE_TIMEOUT_MS) + 1000);
}

TEST(AtChannel, AReplyLargerThanItsLimitIsRefused) {
    ScriptedPort port;
    const std::string line = "+CPBR: " + std::string(1000, 'A') + "\r\n";
    // The limit counts the lines without their line ends.
    for (size_t counted = 0; counted <= AT_REPLY_MAX_BYTES; counted += line.size() - 2) port.chunks.push_back(line);
    port.chunks.push_back("OK\r\n");
    EXPECT_EQ(Exchange(port, "AT+CPBR=1,9").fault, ModemFault::Garbled);
}

TEST(AtChannel, CtrlCEndsTheWait) {
    ScriptedPort port;
    // The interrupt check always says yes, so the command must end at once with the Interrupted
    // status and not wait for a reply.
    AtChannel at(port, [&port] { return port.nowMs; }, [] { return true; });
    try {
        at.command("AT");
        // FAIL returns from the test, so it only runs if command() returned normally.
        FAIL() << "no interrupt";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.status, ExitStatus::Interrupted);
    }
}

TEST(AtFields, SplitsOutsideQuotesAndBrackets) {
    // Commas inside quotes or parentheses do not split a field; quotes are stripped and flagged,
    // and a parenthesised list is parsed separately by AtList_Names.
    const auto fields = AtFields_Split("(1-250),\"a,b\",145,(\"ME\",\"SM\")");
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].text, "(1-250)");
    EXPECT_EQ(fields[1].text, "a,b");
    EXPECT_TRUE(fields[1].quoted);
    EXPECT_EQ(AtList_Names(fields[3].text), (std::vector<std::string>{"ME", "SM"}));
}

// --- the import's plan -----------------------------------------------------

PhoneBookStorage Book(unsigned long slots, std::vector<Contact> contacts) {
    PhoneBookStorage book;
    book.name = "SM";
    // The cases below depend on these limits: slots run from 1 to `slots`, a 7-character name is
    // refused and so is a 12-character number.
    book.limits = {1, slots, 10, 6};
    book.contacts = std::move(contacts);
    return book;
}

TEST(ContactsImportPlan, SlotsRefusalsAndReplacement) {
    const Contact home{"SM", 1, "Home", "+4930"};
    const Contact dad{"SM", 3, "Dad", "0301"};
    struct Case {
        const char* what;
        unsigned long slots;
        std::vector<Contact> entries;
        bool replace;
        std::vector<unsigned long> slotsWritten;
        size_t refused, present, replaced;
    };
    // The book holds Home in slot 1 and Dad in slot 3, so slot 2 is the first free one unless the
    // case says otherwise.
    const Case cases[] = {
        {"into the first free slot", 3, {{"", 0, "Eve", "123"}}, false, {2}, 0, 0, 0},
        {"a full storage refuses", 2, {{"", 0, "Eve", "123"}, {"", 0, "Fay", "456"}}, false, {2}, 1, 0, 0},
        {"the slot it names, when free", 5, {{"SM", 4, "Eve", "123"}}, false, {4}, 0, 0, 0},
        {"a named slot taken: a free one", 5, {{"SM", 3, "Eve", "123"}}, false, {2}, 0, 0, 0},
        {"a named slot taken, --replace", 5, {{"SM", 3, "Eve", "123"}}, true, {3}, 0, 0, 1},
        {"a slot of another storage is not named", 5, {{"ME", 4, "Eve", "123"}}, false, {2}, 0, 0, 0},
        {"replaced once only", 5, {{"SM", 3, "Eve", "1"}, {"SM", 3, "Fay", "2"}}, true, {3, 2}, 0, 0, 1},
        {"there already", 5, {{"", 0, "Dad", "0301"}}, false, {}, 0, 1, 0},
        {"name too long", 5, {{"", 0, "Gregory", "1"}}, false, {}, 1, 0, 0},
        {"number too long", 5, {{"", 0, "Eve", "+12345678901"}}, false, {}, 1, 0, 0},
        {"a number with letters", 5, {{"", 0, "Eve", "12a"}}, false, {}, 1, 0, 0},
        {"a plus inside the number", 5, {{"", 0, "Eve", "1+2"}}, false, {}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Contact> existing = {home, dad};
        // With two slots only Home is kept, leaving slot 2 as the only free slot, so the second of
        // two entries is refused.
        if (c.slots == 2) existing = {home};
        // The plan only decides where each entry would go; nothing is written here.
        const ImportPlan plan = ContactsImport_Plan(Book(c.slots, existing), c.entries, c.replace, true);
        std::vector<unsigned long> written;
        for (const auto& w : plan.writes) {
            written.push_back(w.index);
            // Writes always go to the book's own storage, even when an entry names another one.
            EXPECT_EQ(w.storage, "SM");
        }
        EXPECT_EQ(written, c.slotsWritten);
        EXPECT_EQ(plan.refused.size(), c.refused);
        EXPECT_EQ(plan.present.size(), c.present);
        EXPECT_EQ(plan.replaced.size(), c.replaced);
    }
}

// An entry held by another of the phone's phone books (the SIM) is there
// already: a whole export imported again writes nothing twice.
TEST(ContactsImportPlan, AnEntryInAnotherPhoneBookIsThereAlready) {
    // The phone's other phone book, passed as the plan's last argument and searched for existing
    // entries.
    const std::vector<Contact> elsewhere = {{"ME", 7, "Home", "+4930"}};
    struct Case {
        const char* what;
        Contact entry;
        size_t written, present;
    };
    // Name and number must both match; storage and slot play no part, as the case with no slot
    // shows.
    const Case cases[] = {
        {"same name and number", {"ME", 7, "Home", "+4930"}, 0, 1},
        {"same name and number, no slot named", {"", 0, "Home", "+4930"}, 0, 1},
        {"same name, another number", {"ME", 7, "Home", "+4931"}, 1, 0},
        {"same number, another name", {"ME", 7, "Work", "+4930"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The target book is empty, so anything not found elsewhere is written.
        const ImportPlan plan = ContactsImport_Plan(Book(5, {}), {c.entry}, false, true, elsewhere);
        EXPECT_EQ(plan.writes.size(), c.written);
        ASSERT_EQ(plan.present.size(), c.present);
        if (c.present) {
            // The report names the entry and the phone book that already holds it.
            EXPECT_EQ(plan.present[0], "'Home' +4930 (in ME)");
        }
    }
}

TEST(ContactsImportPlan, ReadBackNamesEveryDifference) {
    const std::vector<Contact> writes = {{"SM", 2, "Eve", "123"}, {"SM", 4, "Fay", "456"}, {"SM", 5, "Gus", "789"}};
    // Eve reads back the same, Fay's number differs and Gus's slot 5 is empty, so two differences
    // are reported in the order of the writes.
    const auto wrong = ContactsImport_Check(writes, Book(5, {{"SM", 2, "Eve", "123"}, {"SM", 4, "Fay", "450"}}));
    ASSERT_EQ(wrong.size(), 2u);
    EXPECT_NE(wrong[0].find("reads back as 'Fay' 450"), std::string::npos) << wrong[0];
    EXPECT_NE(wrong[1].find("the slot is empty"), std::string::npos) << wrong[1];
}

// --- contacts files ----------------------------------------------------------

TEST(ContactFiles, EveryFormatReadsBackWhatItWrote) {
    // Each entry carries something a format must escape or keep: separators, quotes and a
    // backslash, a long name outside ASCII, a number with * and #, and a line break.
    const std::vector<Contact> contacts = {
        {"ME", 1, "Pizza, Pasta; \\ \"Co\"", "+4930123"},
        {"SM", 7, "Иван Петров Иванович Иван Петров Иванович Иван Петров 😀", "*86#"},
        {"ME", 2, "Line\nbreak", "1"},
    };
    // Storage and slot must survive the round trip too, not only name and number.
    for (const ContactFormat format : {ContactFormat::Vcf, ContactFormat::Csv, ContactFormat::Json}) {
        const std::string file = Contacts_Write(contacts, format);
        const auto back = Contacts_Read(file, format);
        ASSERT_EQ(back.size(), contacts.size());
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].name, contacts[i].name);
            EXPECT_EQ(back[i].number, contacts[i].number);
            EXPECT_EQ(back[i].storage, contacts[i].storage);
            EXPECT_EQ(back[i].index, contacts[i].index);
        }
    }
}

TEST(ContactFiles, VcardLinesAreFoldedBetweenCharacters) {
    // Forty ASCII letters followed by two-byte Cyrillic letters make the line long enough to fold,
    // with a fold point likely inside a character.
    const std::string card = Contacts_Write({{"ME", 1, std::string(40, 'a') + "Иван Петров Иванович Иван", "1"}},
                                            ContactFormat::Vcf);
    size_t start = 0;
    while (start < card.size()) {
        const size_t end = card.find("\r\n", start);
        // Every line, including the last, must end in CR LF.
        ASSERT_NE(end, std::string::npos);
        const std::string line = card.substr(start, end - start);
        // 75 bytes is the vCard line limit; a folded line counts its leading space.
        EXPECT_LE(line.size(), 75u) << line;
        // A fold placed between the two bytes of a letter would make the line invalid UTF-8.
        EXPECT_TRUE(Utf8_CodePoints(line).has_value()) << "a fold splits a character: " << line;
        start = end + 2;
    }
}

TEST(ContactFiles, FaultsAreNamed) {
    struct Case {
        const char* bytes;
        ContactFormat format;
        const char* message;
    };
    const Case cases[] = {
        {"END:VCARD\r\n", ContactFormat::Vcf, "END without BEGIN"},
        {"BEGIN:VCARD\r\nFN:a\r\n", ContactFormat::Vcf, "ends inside a card"},
        {"BEGIN:VCARD\r\nBEGIN:VCARD\r\n", ContactFormat::Vcf, "a card inside a card"},
        {"BEGIN:VCARD\r\nX-CORVANE-INDEX:x\r\nEND:VCARD\r\n", ContactFormat::Vcf, "not a number"},
        {"BEGIN:VCARD\r\nFN\r\nEND:VCARD\r\n", ContactFormat::Vcf, "has no ':'"},
        {"who,what\n", ContactFormat::Csv, "name and number"},
        {"name,number\n\"a,1\n", ContactFormat::Csv, "inside a quoted field"},
        {"name,number,index\na,1,x\n", ContactFormat::Csv, "index is not a number"},
        {"{}", ContactFormat::Json, "not an array"},
        {"[{\"name\":1,\"number\":\"2\"}]", ContactFormat::Json, "strings name and number"},
        {"[{\"name\":\"a\",\"number\":\"2\",\"index\":4294967296}]", ContactFormat::Json, "larger than a slot"},
        {"name,number\n\xff,1\n", ContactFormat::Csv, "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        try {
            Contacts_Read(c.bytes, c.format);
            // ADD_FAILURE rather than FAIL, so the loop goes on with the remaining cases.
            ADD_FAILURE() << "read without a fault";
        } catch (const InputError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ContactFiles, AVcardWithSeveralNumbersGivesOneEntryEach) {
    // One card with two TEL lines and a slot index, and no FN line.
    const auto contacts = Contacts_Read(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;;;\r\nTEL;TYPE=CELL:+491\r\nTEL:0302\r\n"
        "X-CORVANE-INDEX:5\r\nEND:VCARD\r\n",
        ContactFormat::Vcf);
    ASSERT_EQ(contacts.size(), 2u);
    // With no FN line the name comes from the N line's first component.
    EXPECT_EQ(contacts[0].name, "Doe");
    EXPECT_EQ(contacts[0].index, 5u);
    EXPECT_EQ(contacts[1].number, "0302");
    // Only the first entry keeps the card's slot; each later one has index 0, so the import looks
    // for a free slot for it.
    EXPECT_EQ(contacts[1].index, 0u);
}

}  // namespace
