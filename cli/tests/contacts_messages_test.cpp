// contacts and messages end to end: the built tool against the virtual phone,
// which goes to modem mode and answers AT commands on its pseudo-terminal.
// Each run is a batch that ends with status, so that every test also shows
// the phone back in command mode afterwards, in the same process.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "terminal_tool.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* FAST_CLOCK = "CORVANE_VIRTUAL_SPEED=50";
constexpr const char* CONNECTED = "connected: yes";

class ContactsMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        tool.setEnvironment({FAST_CLOCK, "CORVANE_VIRTUAL_MODEM_LOG=" + modemLog().string()});
    }
    fs::path modemLog() const { return tool.scratch() / "modem.log"; }
    // The AT lines the phone received, over every run so far.
    std::vector<std::string> modemLines() const {
        std::vector<std::string> lines;
        std::ifstream in(modemLog());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("> ", 0) == 0) lines.push_back(line.substr(2));
        return lines;
    }
    bool modemLogHas(const std::string& text) const { return ReadFile(modemLog()).find(text) != std::string::npos; }
    // Runs the lines as a batch, followed by status.
    ToolRun batch(const std::string& lines, const std::vector<std::string>& options = {}) {
        WriteFile(tool.local("batch.txt"), lines + "status\n");
        std::vector<std::string> args = {"batch", "--keep-going", tool.local("batch.txt").string()};
        args.insert(args.begin(), options.begin(), options.end());
        return tool.run(args);
    }
    // What python3's vobject reads from a vCard file: "FN|TEL" a line.
    std::string readByVobject(const fs::path& file) {
        const fs::path script = tool.scratch() / "read_vcards.py";
        WriteFile(script,
                  "import sys, vobject\n"
                  "for card in vobject.readComponents(open(sys.argv[1], encoding='utf-8').read()):\n"
                  "    print(card.fn.value + '|' + card.tel.value)\n");
        const fs::path out = tool.scratch() / "vobject.out";
        // Debian's own interpreter: the one python3-vobject is installed for.
        const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' > '" + out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << "vobject could not read " << file;
        return ReadFile(out);
    }

    ToolRunner tool;
};

// The sample phone book, as another program's vCard parser reads our file.
const char* const SAMPLE_BOOK =
    "Anna Schmidt|+4930123456\n"
    "Иван Петров|+79161234567\n"
    "山田太郎|+81312345678\n"
    "Zoë O'Brien|02079460000\n"
    "Ελένη|+302101234567\n"
    "محمد|+966501234567\n"
    "Mailbox|*86\n"
    "Bea 🎂|+4915112345678\n"
    "Home|+4930555000\n"
    "Office|+4930555111\n"
    "Taxi|030202020\n"
    "Dad|+4917012345\n"
    "Pizza, Pasta|0301234567\n";

TEST_F(ContactsMessagesTest, ExportedVcardsReadBackByAnotherParser) {
    const fs::path file = tool.local("book.vcf");
    const ToolRun run = batch("contacts export " + file.string() + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("13 contacts written"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
    EXPECT_EQ(readByVobject(file), SAMPLE_BOOK);
    // The phone was asked in UCS-2 and given its character set back.
    const auto lines = modemLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "AT+CSCS=\"UCS2\""), lines.end());
    EXPECT_EQ(lines.back(), "AT+CSCS=\"IRA\"");
    EXPECT_FALSE(modemLogHas("violation")) << ReadFile(modemLog());
}

TEST_F(ContactsMessagesTest, ExportOfOneStorageAsCsv) {
    const fs::path file = tool.local("sim.csv");
    const ToolRun run = batch("contacts export --storage SM " + file.string() + "\ncontacts export --storage XX -\n");
    EXPECT_EQ(run.status, 1) << run.err;  // the second: the phone has no XX
    EXPECT_NE(run.err.find("the phone has no XX phone book (it offers ME,SM)"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(file),
              "storage,index,name,number\r\nSM,1,Home,+4930555000\r\nSM,2,Office,+4930555111\r\nSM,3,Taxi,030202020\r\n"
              "SM,4,Dad,+4917012345\r\nSM,5,\"Pizza, Pasta\",0301234567\r\n");
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
}

TEST_F(ContactsMessagesTest, MessagesDecodedAndJoined) {
    const fs::path file = tool.local("messages.json");
    const ToolRun run = batch("messages export " + file.string() + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
    const auto messages = nlohmann::json::parse(ReadFile(file));
    struct Expected {
        const char* address;
        const char* time;
        const char* text;
    };
    const Expected expected[] = {
        {"+491701234567", "2024-05-17T09:30:15+02:00", "Hello from the virtual phone! See you @ 8?"},
        {"+79161234567", "2024-06-01T18:05:00+03:00", "Привет! Как дела? 😀"},
        {"+441632960123", "2024-07-02T23:59:57+01:00",
         "This is a long message that the phone sent in two parts, because one SMS holds at most 153 characters "
         "once a header takes its room: this second part is joined to the first."},
        {"+12125550123", "2024-01-05T07:00:00-05:00", "Costs 20€ ~ {approx} [ok] \\ |"},
        {"+491701234567", "", "See you at 8"},
        {"Operator", "2023-12-24T12:00:00+01:00", "Your bill is ready."},
    };
    ASSERT_EQ(messages.size(), std::size(expected));
    for (size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(m.value("from", m.value("to", "")), expected[i].address);
        EXPECT_EQ(m.value("time", ""), expected[i].time);
        EXPECT_EQ(m["text"], expected[i].text);
    }
    EXPECT_EQ(messages[2]["indexes"], nlohmann::json::array({4, 3}));
    const auto lines = modemLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "AT+CMGF=0"), lines.end());
    EXPECT_FALSE(modemLogHas("violation")) << ReadFile(modemLog());
}

TEST_F(ContactsMessagesTest, ImportWritesFreeSlotsSavesTheBookAndReportsMisfits) {
    WriteFile(tool.local("new.csv"),
              "name,number\nKlaus Müller,+4940123456\nA name far too long for it,+49401\nAnna Schmidt,+4930123456\n");
    const fs::path back = tool.local("after.csv");
    const ToolRun run = batch("contacts import --dry-run " + tool.local("new.csv").string() + "\n" +
                              "contacts import " + tool.local("new.csv").string() + "\n" +
                              "contacts export --storage ME " + back.string() + "\n");
    EXPECT_EQ(run.status, 1) << run.err;  // the misfit makes the import incomplete
    EXPECT_NE(run.out.find("would write 'Klaus Müller' +4940123456 -> ME slot 4"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("the name has 26 characters; the phone takes 16"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("1 written, 1 there already, 1 not imported"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
    // Written once (the dry run wrote nothing), into ME's free slot.
    const auto lines = modemLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AT+CPBW=", 0) == 0; }), 1);
    EXPECT_NE(ReadFile(back).find("ME,4,Klaus Müller,+4940123456\r\n"), std::string::npos) << ReadFile(back);
    // The phone book as it was, saved before the write.
    size_t saved = 0;
    for (const auto& entry : fs::directory_iterator(tool.dataFolder() / "corvane" / "phonebook-backups")) {
        ++saved;
        EXPECT_EQ(readByVobject(entry.path()), SAMPLE_BOOK);
    }
    EXPECT_EQ(saved, 1u);
}

TEST_F(ContactsMessagesTest, ImportIntoAFullStorageWritesNothing) {
    WriteFile(tool.local("two.vcf"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve\r\nTEL:+4911\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dad\r\nTEL:+4917012345\r\nEND:VCARD\r\n");
    const fs::path back = tool.local("sim.csv");
    const ToolRun run = batch("contacts import --storage SM " + tool.local("two.vcf").string() + "\n" +
                              "contacts export --storage SM " + back.string() + "\n");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("'Eve' +4911: the SM phone book has no free slot"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("already there: 'Dad' +4917012345"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
    const auto lines = modemLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("AT+CPBW", 0) == 0; }), 0);
    EXPECT_FALSE(fs::exists(tool.dataFolder() / "corvane" / "phonebook-backups"));
    const std::string sim = ReadFile(back);
    EXPECT_EQ(std::count(sim.begin(), sim.end(), '\n'), 6) << sim;
}

TEST_F(ContactsMessagesTest, PhoneUnpluggedHalfWayLeavesNoFileAndComesBack) {
    const fs::path control = tool.scratch() / "control";
    WriteFile(control, "");
    // The 9th line is the read of ME's entries: the phone goes before it answers.
    tool.setEnvironment({FAST_CLOCK, "CORVANE_VIRTUAL_MODEM_LOG=" + modemLog().string(),
                         "CORVANE_VIRTUAL_CONTROL=" + control.string(), "CORVANE_VIRTUAL_MODEM_UNPLUG_AT=9"});
    const fs::path file = tool.local("lost.vcf");
    WriteFile(tool.local("batch.txt"), "contacts export " + file.string() + "\nstatus\n");
    const pid_t pid = tool.start({"batch", "--keep-going", tool.local("batch.txt").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!modemLogHas("unplugged") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(modemLogHas("unplugged"));
    // Plugged in again while the tool waits for the phone to come back.
    std::ofstream(control, std::ios::app) << "plug\n";
    const ToolRun run = tool.finish(pid);
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("reading the phone book: the phone's modem port went away"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(modemLines().back(), "AT+CPBR=1,20");
}

TEST_F(ContactsMessagesTest, CtrlCWhileThePhoneHangsHandsItBack) {
    // The 6th line is the listing of the storages: the phone never answers it.
    tool.setEnvironment({FAST_CLOCK, "CORVANE_VIRTUAL_MODEM_LOG=" + modemLog().string(),
                         "CORVANE_VIRTUAL_MODEM_SILENT_AT=6"});
    const fs::path file = tool.local("never.vcf");
    const pid_t pid = tool.start({"contacts", "export", file.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!modemLogHas("silent") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(modemLogHas("silent"));
    kill(pid, SIGINT);
    const ToolRun run = tool.finish(pid);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("phone connected again"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(modemLines().back(), "AT+CPBS=?");
}

TEST_F(ContactsMessagesTest, BackupSavesThemBesideTheFilesAndRestoreOffersTheImport) {
    const fs::path folder = tool.local("whole");
    const ToolRun run = batch("backup --volumes a " + folder.string() + "\nrestore --dry-run " + folder.string() + "\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("backup: 13 contacts in contacts.vcf, 6 messages in messages.json"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("corvane contacts import " + (folder / "contacts.vcf").string() + " --dry-run"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(CONNECTED), std::string::npos) << run.out;
    EXPECT_EQ(readByVobject(folder / "contacts.vcf"), SAMPLE_BOOK);
    const auto manifest = nlohmann::json::parse(ReadFile(folder / "manifest.json"));
    EXPECT_EQ(manifest["contacts"]["file"], "contacts.vcf");
    EXPECT_EQ(manifest["contacts"]["count"], 13);
    EXPECT_EQ(manifest["messages"]["file"], "messages.json");
    EXPECT_EQ(manifest["messages"]["count"], 6);
    EXPECT_EQ(manifest["messages"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_TRUE(manifest["complete"].get<bool>());
    // Without them, a later run keeps what the earlier one recorded.
    const ToolRun files = batch("backup --no-contacts --volumes a " + folder.string() + "\n");
    ASSERT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(nlohmann::json::parse(ReadFile(folder / "manifest.json"))["contacts"], manifest["contacts"]);
}

// restore and the backup's contacts, on a phone that has lost all but one of
// its 13 entries since the backup (or none): asked on a terminal (yes
// imports, no tells the command), never asked without one, imported without
// asking with --contacts. The import is the contacts import's: a saved copy
// first, free slots only (an entry the phone holds, in any phone book, is not
// written twice), read back.
TEST(RestoreContactsTest, ImportsOnlyWhenTold) {
    enum class Input { TerminalYes, TerminalNo, NoTerminal, NoTerminalWithFlag };
    struct Case {
        const char* name;
        Input input;
        bool lost;               // the phone lost all but one entry since the backup
        const char* importDone;  // the import's summary; null: no import
        long entriesAfter;
    };
    const char* const twelve = "12 written, 1 there already, 0 not imported";
    const Case cases[] = {
        {"answered yes on a terminal", Input::TerminalYes, true, twelve, 13},
        {"answered no on a terminal", Input::TerminalNo, true, nullptr, 1},
        {"no terminal", Input::NoTerminal, true, nullptr, 1},
        {"no terminal, --contacts", Input::NoTerminalWithFlag, true, twelve, 13},
        {"nothing lost, --contacts", Input::NoTerminalWithFlag, false, "0 written, 13 there already, 0 not imported", 13},
    };
    const std::string question = "Put them into free slots of the phone book? [y/N] ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRunner tool;
        tool.setEnvironment({FAST_CLOCK});
        const std::string folder = tool.local("whole").string();
        ASSERT_EQ(tool.run({"backup", "--volumes", "a", folder}).status, 0);
        // Anna Schmidt in ME slot 1, nothing else in any phone book.
        if (c.lost)
            WriteFile(tool.phoneFolder() / "phonebook",
                      "ME 1 145 4930123456 0041006E006E00610020005300630068006D006900640074\n");

        std::string shown;
        int status = -1;
        if (c.input == Input::TerminalYes || c.input == Input::TerminalNo) {
            TerminalTool terminal(tool, {"restore", folder});
            ASSERT_TRUE(terminal.waitFor(question)) << terminal.screen();
            terminal.type(c.input == Input::TerminalYes ? "y\n" : "n\n");
            status = terminal.exitStatus();
            shown = terminal.screen();
        } else {
            std::vector<std::string> args{"restore", folder};
            if (c.input == Input::NoTerminalWithFlag) args.push_back("--contacts");
            const ToolRun run = tool.run(args);
            status = run.status;
            shown = run.out + run.err;
            EXPECT_EQ(shown.find(question), std::string::npos) << shown;
        }
        EXPECT_EQ(status, 0) << shown;
        const bool commandTold = shown.find("corvane contacts import " + folder + "/contacts.vcf --dry-run") != std::string::npos;
        EXPECT_EQ(commandTold, c.importDone == nullptr) << shown;
        if (c.importDone) {
            EXPECT_NE(shown.find(c.importDone), std::string::npos) << shown;
        } else {
            EXPECT_EQ(shown.find("there already,"), std::string::npos) << shown;
        }

        // The phone book now, and the saved copy made before the writes.
        const ToolRun book = tool.run({"contacts", "export", "--format", "csv"});
        ASSERT_EQ(book.status, 0) << book.err;
        const auto lines = std::count(book.out.begin(), book.out.end(), '\n');
        EXPECT_EQ(lines, 1 + c.entriesAfter) << book.out;
        // A copy is saved before anything is written, and only then.
        const bool wrote = c.importDone != nullptr && c.importDone[0] != '0';
        const fs::path saved = tool.dataFolder() / "corvane" / "phonebook-backups";
        const auto copies = fs::exists(saved) ? std::distance(fs::directory_iterator(saved), fs::directory_iterator()) : 0;
        EXPECT_EQ(copies, wrote ? 1 : 0);
        EXPECT_NE(tool.run({"status"}).out.find(CONNECTED), std::string::npos);
    }
}

TEST_F(ContactsMessagesTest, AManifestNamingAnotherFileIsRefused) {
    const fs::path folder = tool.local("forged");
    fs::create_directories(folder);
    WriteFile(folder / "manifest.json",
              R"({"format": "corvane-phone-backup", "version": 1, "complete": true, "entries": [],
                  "contacts": {"file": "../../elsewhere.vcf", "count": 1, "sha256": ""}})");
    const ToolRun run = tool.run({"restore", folder.string()});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("contacts file is not contacts.vcf"), std::string::npos) << run.err;
}

}  // namespace
