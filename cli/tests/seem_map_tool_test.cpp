// seem maps, show and set end to end: the built tool against the virtual
// library, with the virtual phone's seem map (which the build tree's tool
// finds in the source tree) and maps the tests write into the user's folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone_control.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sample's seems (phone/sample_content.cpp).
const std::string SEEM_0032_0001("\x01\x00\x02\x00\x00\x10\x00\x00\x1F\x00\x00\x00\x00\x00\x00\x01", 16);
// A 32-byte record, matching the "32 bytes" that show prints for 0144_0001: 12 bytes of text and
// terminator, then 20 bytes of 0xFF.
const std::string SEEM_0144_0001 = std::string("\x00H\x00" "e\x00l\x00l\x00o\x00\x00", 12) + std::string(20, '\xFF');

// A map of one record and one field, named `field`, for the user's folder.
std::string SmallMap(const std::string& name, const std::string& field) {
    // One 16-byte record, 0032_0001, and one unsigned one-byte field at offset 8. The lines are
    // numbered 1 to 17 from "[map]", which the bad map test relies on.
    return "[map]\nname = \"" + name + "\"\nmodels = [\"x\"]\nsource = \"test\"\nlicence = \"none\"\n"
           "[[record]]\nseem = 0x0032\nrecord = 1\nlength = 16\n"
           "[[field]]\nname = \"" + field + "\"\nseem = 0x0032\nrecord = 1\noffset = 8\ntype = \"unsigned\"\n"
           "length = 1\ndescription = \"Mine\"\n";
}

class SeemMapTool : public ::testing::Test {
protected:
    void SetUp() override { ok({"seem", "read", "0032_0001"}); }  // the phone folder with its sample

    std::string phoneSeem(const std::string& name) const {
        // Reads the record's file straight from the virtual phone's folder, not through the tool.
        return ReadFile(tool.phoneFolder() / "seems" / (name + ".seem"));
    }
    fs::path userMaps() const { return tool.dataFolder() / "corvane" / "seem-maps"; }
    // Counts the entries in the backup folder, one per write that changed the phone. A folder that
    // does not exist counts as 0.
    size_t savedWrites() const {
        std::error_code error;
        const fs::path folder = tool.dataFolder() / "corvane" / "seem-backups";
        return fs::exists(folder, error) ? static_cast<size_t>(std::distance(fs::directory_iterator(folder), {})) : 0;
    }
    ToolRun ok(const std::vector<std::string>& args) {
        ToolRun run = tool.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }
    // The answer is written to a file that becomes the tool's standard input. An empty answer
    // means the input ends at once.
    ToolRun answered(const std::vector<std::string>& args, const std::string& answer) {
        WriteFile(tool.local("answer"), answer);
        return tool.runWithInput(args, tool.local("answer"));
    }

    ToolRunner tool;
};

TEST_F(SeemMapTool, ShowPrintsARecordsFieldsAndNamedFieldsWithTheirValues) {
    // A record name shows all its fields. Field names show just those fields, grouped under their
    // records in the order they were asked.
    const ToolRun run = ok({"seem", "show", "0108_0002", "phone.greeting", "clock.offset"});
    EXPECT_EQ(run.out,
              "0108_0002: 6 bytes\n"
              "  vibrate.pattern  = short  # How the phone vibrates on a call\n"
              "  vibrate.duration = 500    # Milliseconds of each vibration\n"
              "0144_0001: 32 bytes\n"
              "  phone.greeting = \"Hello\"  # The text shown when the phone starts\n"
              "0032_0001: 16 bytes\n"
              "  clock.offset = 0  # Minutes added to the network's time\n");
}

TEST_F(SeemMapTool, ShowJsonGivesEachFieldsValueAndPlace) {
    // theme and backlight belong to 0032_0001, the first record, and phone.name to the second. A
    // choice field lists its values; a one-bit field gives its bit and a true or false value.
    const json shown = json::parse(ok({"seem", "show", "display.theme", "phone.name", "keypad.backlight", "--json"}).out);
    const json& fields = shown["records"][0]["fields"];
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0]["name"], "display.theme");
    EXPECT_EQ(fields[0]["value"], "ocean");
    EXPECT_EQ(fields[0]["values"], json({{"classic", 0}, {"night", 1}, {"ocean", 2}, {"sunset", 3}}));
    EXPECT_EQ(fields[1]["value"], true);
    EXPECT_EQ(fields[1]["bit"], 0);
    EXPECT_EQ(shown["records"][0]["name"], "0032_0001");
    EXPECT_EQ(shown["records"][1]["fields"][0]["value"], "Corvane virtual phone");
    EXPECT_EQ(shown["records"][1]["fields"][0]["offset"], 0);
}

// Each case: the words after "seem set", what is typed at the question, and
// what must follow.
struct SetCase {
    const char* what;
    std::vector<std::string> args;
    std::string answer;
    int status;
    std::string message;  // in stdout (status 0) or stderr
    std::string after;    // 0032_0001 afterwards
    size_t writes;        // saved previous bytes: one per write
};

std::string With(std::string bytes, std::vector<std::pair<size_t, char>> changes) {
    // Replaces single bytes by position in a copy of the record.
    for (auto [at, value] : changes) bytes[at] = value;
    return bytes;
}

TEST_F(SeemMapTool, SetChecksConfirmsAndWritesSafely) {
    // Refused values and unknown fields end with status 2 and no write. An unconfirmed warning
    // ends with 1, and an empty answer counts as no. Dry runs and unchanged values write nothing
    // and save no backup.
    const SetCase cases[] = {
        {"a refused value", {"display.contrast=32"}, "", 2,
         "seem set: display.contrast=32: not a whole number from 0 to 31 (unsigned 16-bit big-endian); nothing written",
         SEEM_0032_0001, 0},
        {"a value refused among good ones", {"display.theme=night", "display.timeout=4"}, "", 2,
         "display.timeout=4: not a whole number from 5 to 120", SEEM_0032_0001, 0},
        {"an unknown field", {"display.brightness=3"}, "", 2, "no field display.brightness in the seem maps",
         SEEM_0032_0001, 0},
        {"a warning, refused", {"startup.self_test=off"}, "n\n", 1, "seem set: not confirmed; nothing written",
         SEEM_0032_0001, 0},
        {"a warning, no answer", {"startup.self_test=off"}, "", 1, "not confirmed", SEEM_0032_0001, 0},
        {"a warning, confirmed", {"startup.self_test=off"}, "y\n", 0,
         "0032_0001 startup.self_test: on -> off\n  warning: Off, the phone skips its start-up checks",
         With(SEEM_0032_0001, {{15, 0}}), 1},
        {"a warning, --yes", {"startup.self_test=off", "--yes"}, "", 0, "seem 0032_0001 offset 15: 1 bytes written",
         With(SEEM_0032_0001, {{15, 0}}), 1},
        {"three fields of a record in one write",
         {"display.contrast=20", "display.theme=night", "keypad.tones=on"}, "", 0,
         "0032_0001 display.contrast: 16 -> 20\n0032_0001 display.theme: ocean -> night\n"
         "0032_0001 keypad.tones: off -> on\nseem 0032_0001 offset 0: 6 bytes written and verified",
         With(SEEM_0032_0001, {{0, 3}, {2, 1}, {5, 20}}), 1},
        {"a signed little-endian value", {"clock.offset=-90"}, "", 0, "clock.offset: 0 -> -90",
         With(SEEM_0032_0001, {{9, '\xA6'}, {10, '\xFF'}}), 1},
        {"a dry run", {"display.contrast=20", "--dry-run"}, "", 0, "dry run; nothing written", SEEM_0032_0001, 0},
        {"the values it holds", {"display.contrast=16"}, "", 0, "the phone holds these values already", SEEM_0032_0001, 0},
    };
    // The record is restored and the backups cleared before each case, so the after and writes
    // values belong to that case alone.
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(tool.phoneFolder() / "seems" / "0032_0001.seem", SEEM_0032_0001);
        fs::remove_all(tool.dataFolder() / "corvane" / "seem-backups");
        std::vector<std::string> args{"seem", "set"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = answered(args, c.answer);
        EXPECT_EQ(run.status, c.status) << run.err;
        // A successful run's message is on stdout; any other status puts it on stderr.
        const std::string& said = c.status == 0 ? run.out : run.err;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(phoneSeem("0032_0001"), c.after);
        EXPECT_EQ(savedWrites(), c.writes);
    }
}

TEST_F(SeemMapTool, SetWritesAUtf16TextWithItsTerminatorAndFiller) {
    // The greeting is stored as UTF-16 with the high byte first. The emoji takes a surrogate pair,
    // giving 9 code units of 2 bytes, terminator included: 18 bytes. The 14 bytes of 0xFF fill the
    // 32-byte record.
    const ToolRun run = ok({"seem", "set", "phone.greeting=Grüße 😀"});
    EXPECT_NE(run.out.find("0144_0001 phone.greeting: \"Hello\" -> \"Grüße 😀\""), std::string::npos) << run.out;
    const std::string text("\x00G\x00r\x00\xFC\x00\xDF\x00" "e\x00 \xD8\x3D\xDE\x00\x00\x00", 18);
    EXPECT_EQ(phoneSeem("0144_0001"), text + std::string(14, '\xFF'));
    EXPECT_EQ(ok({"seem", "show", "phone.greeting", "--json"}).out.find("\"value\": \"Grüße 😀\"") != std::string::npos,
              true);
    // One character more than the field holds (15 and the terminator) is refused.
    const ToolRun long_ = tool.run({"seem", "set", "phone.greeting=abcdefghijklmnop"});
    EXPECT_EQ(long_.status, 2);
    EXPECT_NE(long_.err.find("16 characters do not fit: the field holds 15"), std::string::npos) << long_.err;
    EXPECT_EQ(phoneSeem("0144_0001"), text + std::string(14, '\xFF'));
}

// The phone spoils the write: the tool starts with the phone unplugged, so
// that the fault is armed before anything is written.
TEST_F(SeemMapTool, SetThatDoesNotReadBackPutsThePreviousBytesBack) {
    PhoneControl control(tool.scratch() / "control");
    // The phone starts unplugged so the fault can be armed through the control file before the
    // tool writes anything. The environment is cleared once the tool has started, so later runs
    // use a plain phone.
    tool.setEnvironment({control.environment(), "CORVANE_VIRTUAL_UNPLUGGED=1", "CORVANE_VIRTUAL_SPEED=20"});
    const pid_t pid = tool.start({"seem", "set", "display.contrast=20", "display.theme=night"});
    tool.setEnvironment({});
    control.awaitRunningPhone();
    // Each send waits for the phone to log an answer to that line before the next is appended.
    // Plugging in comes only after the fault is armed.
    EXPECT_EQ(control.send("flip-seem-write 1"), "ok");
    EXPECT_EQ(control.send("plug"), "ok");
    const ToolRun run = tool.finish(pid);
    EXPECT_EQ(run.status, 1);
    // rfind from position 0 only matches at the start, so stderr must begin with this message.
    EXPECT_EQ(run.err.rfind("corvane: seem write: 0032_0001: read back after the write, 1 byte differs, the first at "
                            "offset 2 (wrote 01, the phone has fe); the previous bytes were written back and verified",
                            0),
              0u)
        << run.err;
    // The previous bytes are back on the phone, and one backup was saved for the one attempted
    // write.
    EXPECT_EQ(phoneSeem("0032_0001"), SEEM_0032_0001);
    EXPECT_EQ(savedWrites(), 1u);
}

TEST_F(SeemMapTool, ABadMapIsRefusedWithTheLinesOfItsProblems) {
    const fs::path bad = tool.local("bad.toml");
    WriteFile(bad, SmallMap("Bad", "x") + "[[field]]\nname = \"x\"\nseem = 0x0032\nrecord = 1\noffset = 15\n"
                                          "type = \"signed\"\nlength = 2\norder = \"big\"\ndescription = \"d\"\n");
    const std::string problems = bad.string() + ":18: field 'x' is named twice (first on line 10)\n" + bad.string() +
                                 ":18: field 'x': offset 15 and length 2 reach past the end of record 0032_0001 "
                                 "(16 bytes, line 6)\n";
    const ToolRun show = tool.run({"seem", "show", "--map", bad.string(), "x"});
    EXPECT_EQ(show.status, 2);
    // show refuses the map with its problems on stderr, while "maps" prints the same problems on
    // stdout; both exit with 2.
    EXPECT_EQ(show.err, "corvane: seem map " + bad.string() + " has problems:\n" + problems);
    const ToolRun check = tool.run({"seem", "maps", "--map", bad.string()});
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.out, bad.string() + ": not usable\n" + problems);
}

TEST_F(SeemMapTool, MapsAreFoundInTheUsersFolderFirstAndChosenByName) {
    fs::create_directories(userMaps());
    // The user's file of the system's name hides it; a second map names a
    // field that the first has too.
    WriteFile(userMaps() / "corvane-virtual-phone.toml", SmallMap("Mine", "timeout"));
    WriteFile(userMaps() / "other.toml", SmallMap("Other", "timeout"));
    WriteFile(userMaps() / "broken.toml", "[map\n");
    const ToolRun maps = ok({"seem", "maps", "--json"});
    const json listed = json::parse(maps.out);
    // The three maps are listed as broken, corvane-virtual-phone and other, the order of their
    // file names.
    ASSERT_EQ(listed["maps"].size(), 3u) << maps.out;
    EXPECT_EQ(listed["folders"][0], userMaps().string());
    EXPECT_EQ(listed["maps"][0]["problems"][0]["line"], 1);
    EXPECT_EQ(listed["maps"][1]["name"], "Mine");
    EXPECT_EQ(listed["maps"][2]["name"], "Other");

    // Both usable user maps define "timeout", so a bare field name is ambiguous and refused with
    // 2. The broken map is named as unused.
    const ToolRun both = tool.run({"seem", "show", "timeout"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("timeout is in more than one seem map"), std::string::npos) << both.err;
    EXPECT_NE(both.err.find("broken.toml is not used: " + (userMaps() / "broken.toml").string() + ":1:"),
              std::string::npos)
        << both.err;
    // --map picks a map by its declared name. The field at offset 8 reads 31 and carries the
    // description "Mine".
    EXPECT_EQ(ok({"seem", "show", "--map", "Other", "timeout"}).out, "0032_0001: 16 bytes\n  timeout = 31  # Mine\n");
    // --map also accepts a file name without its ending. Here it gives the user's map, whose only
    // field is shown for the record.
    EXPECT_EQ(ok({"seem", "show", "--map", "corvane-virtual-phone", "0032_0001"}).out,
              "0032_0001: 16 bytes\n  timeout = 31  # Mine\n");
    const ToolRun none = tool.run({"seem", "show", "--map", "Nowhere", "timeout"});
    EXPECT_EQ(none.status, 2);
}

}  // namespace
