// The virtual phone's modem side: what it answers, and that it stays strict
// about the AT syntax it takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "phone/modem_at.h"

namespace {

// Sends each line (a carriage return after it) and gives the last answer.
std::string Say(ModemAt& at, const std::vector<std::string>& lines) {
    // Only the reply to the last line is kept; the replies to earlier lines are dropped.
    std::string reply;
    for (const auto& line : lines) reply = at.receive(line + "\r");
    return reply;
}

// Each case gets a fresh ModemAt built on the same sample content, so character set, selected book
// and message format never carry over from one case to the next.
TEST(ModemAt, AnswersAndRefusals) {
    struct Case {
        std::vector<std::string> lines;  // echo turned off first
        const char* answer;
        // True when the case's last line breaks the syntax the phone takes and must be recorded as
        // a violation.
        bool violation;
    };
    const Case cases[] = {
        {{"AT"}, "\r\nOK\r\n", false},
        {{"at"}, "\r\nOK\r\n", false},
        {{"AT+CSCS?"}, "\r\n+CSCS: \"IRA\"\r\n\r\nOK\r\n", false},
        {{"AT+CSCS=\"UCS2\"", "AT+CSCS?"}, "\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n", false},
        {{"AT+CSCS=\"KOI8\""}, "\r\n+CME ERROR: 4\r\n", false},
        {{"AT+CPBS=\"SM\"", "AT+CPBR=?"}, "\r\n+CPBR: (1-5),20,14\r\n\r\nOK\r\n", false},
        {{"AT+CPBR=21"}, "\r\n+CME ERROR: 21\r\n", false},
        {{"AT+CPBR=3,2"}, "\r\n+CME ERROR: 21\r\n", false},
        {{"AT+CPBR=4"}, "\r\nOK\r\n", false},  // the empty slot
        {{"AT+CPBR=1"}, "\r\n+CPBR: 1,\"4930123456\",145,\"Anna Schmidt\"\r\n\r\nOK\r\n", false},
        {{"AT+CPBR=2"}, "\r\n+CPBR: 2,\"79161234567\",145,\"???? ??????\"\r\n\r\nOK\r\n", false},
        {{"AT+CSCS=\"UCS2\"", "AT+CPBR=3"}, "\r\n+CPBR: 3,\"81312345678\",145,\"5C717530592A90CE\"\r\n\r\nOK\r\n", false},
        {{"AT+CPBS=\"SM\"", "AT+CPBW=,\"123\",129,\"X\""}, "\r\n+CME ERROR: 20\r\n", false},
        {{"AT+CPBW=4,\"123456789012345678901234567890123\",129,\"X\""}, "\r\n+CME ERROR: 26\r\n", false},
        {{"AT+CPBW=4,\"12a\",129,\"X\""}, "\r\n+CME ERROR: 27\r\n", false},
        {{"AT+CPBW=4,\"123\",129,\"ABCDEFGHIJKLMNOPQ\""}, "\r\n+CME ERROR: 24\r\n", false},
        {{"AT+CSCS=\"UCS2\"", "AT+CPBW=4,\"123\",129,\"004\""}, "\r\n+CME ERROR: 25\r\n", false},
        {{"AT+CPBW=4,\"123\",130,\"X\""}, "\r\n+CME ERROR: 3\r\n", false},
        {{"AT+CPBW=4,\"+123\",145,\"X\"", "AT+CPBR=4"}, "\r\n+CPBR: 4,\"123\",145,\"X\"\r\n\r\nOK\r\n", false},
        {{"AT+CMGL=4"}, "\r\n+CMS ERROR: 304\r\n", false},  // still text mode
        {{"AT+CMGF=0", "AT+CMGL=\"ALL\""}, "\r\n+CMS ERROR: 304\r\n", false},
        {{"AT+CPMS=\"XX\""}, "\r\n+CMS ERROR: 302\r\n", false},
        {{"AT+CPMS=\"SM\""}, "\r\n+CPMS: 1,30,1,30,1,30\r\n\r\nOK\r\n", false},
        // Syntax the phone does not take: answered ERROR and recorded.
        {{"ATZ"}, "\r\nERROR\r\n", true},
        {{"XT"}, "\r\nERROR\r\n", true},
        {{"AT+CSCS=UCS2"}, "\r\nERROR\r\n", true},
        {{"AT+CPBR"}, "\r\nERROR\r\n", true},
        {{"AT+CPBR=1,"}, "\r\nERROR\r\n", true},
        {{"AT+CPBR=1;+CPBR=2"}, "\r\nERROR\r\n", true},
        {{"AT+CPBW=4,\"1\",129"}, "\r\nERROR\r\n", true},
        {{"AT+CPBW=4,1,129,\"X\""}, "\r\nERROR\r\n", true},
        {{"AT+CMGF=2"}, "\r\nERROR\r\n", true},
        {{"AT+CPBS=\"ME"}, "\r\nERROR\r\n", true},
        {{"AT+CNMI=?"}, "\r\nERROR\r\n", true},
        {{std::string("AT+CPBR=") + std::string(600, '1')}, "\r\nERROR\r\n", true},
    };
    for (const auto& c : cases) {
        // Only the first 40 characters are traced, which keeps the 600-digit case readable.
        SCOPED_TRACE(c.lines.back().substr(0, 40));
        ModemAt at(ModemSample_Content());
        // Echo is turned off first, so each expected answer holds no copy of the command.
        Say(at, {"ATE0"});
        EXPECT_EQ(Say(at, c.lines), c.answer);
        // The violation list must be empty exactly when the case expects no violation, whatever
        // the answer.
        EXPECT_EQ(at.violations().empty(), !c.violation);
    }
}

TEST(ModemAt, EchoesUntilTold) {
    ModemAt at(ModemSample_Content());
    // Echo is on at the start, so the reply begins with the received text itself.
    EXPECT_EQ(at.receive("AT\r"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(at.receive("ATE0\r"), "ATE0\r\r\nOK\r\n");
    // After ATE0 the reply holds no echo, and the "\n" after the carriage return brings no second
    // answer.
    EXPECT_EQ(at.receive("AT\r\n"), "\r\nOK\r\n");
    // reset turns echo back on, as the next two replies show.
    at.reset();
    // Text split over calls is echoed piece by piece; the answer comes only once the carriage
    // return arrives.
    EXPECT_EQ(at.receive("A"), "A");
    EXPECT_EQ(at.receive("T\r"), "T\r\r\nOK\r\n");
}

TEST(ModemAt, ListsMessagesWithTheirLengthInPduMode) {
    ModemAt at(ModemSample_Content());
    const std::string reply = Say(at, {"ATE0", "AT+CMGF=0", "AT+CPMS=\"SM\"", "AT+CMGL=4"});
    EXPECT_EQ(reply,
              "\r\n+CMGL: 1,1,,37\r\n"
              "0791947101670000040ED04F78591EA6BFE500003221422100004013D9775D0E12A7D96C507A0E9297C3E4BC0B\r\n"
              "\r\nOK\r\n");
    // The same listing on the ME store holds no message at index 1.
    EXPECT_EQ(Say(at, {"AT+CPMS=\"ME\"", "AT+CMGL=0"}).find("+CMGL: 1,"), std::string::npos);
}

TEST(ModemAt, KeepsThePhoneBookInItsFolder) {
    // The process id in the folder name keeps parallel runs from sharing one phone book.
    const auto folder = std::filesystem::temp_directory_path() / ("corvane-modem-at-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        // This block ends the first instance before the second reads the same folder.
        ModemAt at(ModemSample_Content(), folder);
        // AT+CPBW=1 with no number leaves slot 1 empty, as the count below shows.
        Say(at, {"AT+CSCS=\"UCS2\"", "AT+CPBW=4,\"4940\",145,\"004B00FC\"", "AT+CPBW=1"});
    }
    ModemAt again(ModemSample_Content(), folder);
    const ModemBook book = again.book("ME");
    ASSERT_EQ(book.entries.count(4), 1u);
    // The name written as UCS2 hex comes back as UTF-16 text.
    EXPECT_EQ(book.entries.at(4).name, u"Kü");
    EXPECT_EQ(book.entries.count(1), 0u);
    // Writes to ME leave the SM book's five sample entries untouched.
    EXPECT_EQ(again.book("SM").entries.size(), 5u);
    std::filesystem::remove_all(folder);
}

}  // namespace
