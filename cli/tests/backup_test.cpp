// Seem writes that back up and verify, seem backups, restores and diffs, and
// whole-phone backups, end to end: the built tool against the virtual library,
// each run a process of its own on the test's phone folder.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "phone_control.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sample's seems (phone/sample_content.cpp).
const std::string SEEM_0032_0001("\x01\x00\x02\x00\x00\x10\x00\x00\x1F\x00\x00\x00\x00\x00\x00\x01", 16);
// The sample record's whole content; the tests compare the phone's record against it to see
// whether a write changed it or a restore put it back.
const std::string SEEM_0143_0001 = "Corvane virtual phone";
// The record names, seem and record number in four hex digits each, that the sample phone holds.
const std::set<std::string> SAMPLE_RECORDS = {"0032_0001", "0108_0001", "0108_0002", "0143_0001", "0144_0001"};

// Formats a name the way the seem files are named: SeemName(0x0200, 5) gives "0200_0005". The nine
// characters and the terminator fit the buffer.
std::string SeemName(int seem, int record) {
    char name[16];
    std::snprintf(name, sizeof name, "%04x_%04x", seem, record);
    return name;
}

json ReadJson(const fs::path& path) { return json::parse(ReadFile(path)); }

// The records of a seem backup's manifest without their times: the part two
// backups of the same phone share.
json RecordsWithoutTimes(const fs::path& folder) {
    // Only the records array is kept, and the read time is erased from each record because it
    // differs between two runs of the same backup.
    json records = ReadJson(folder / "manifest.json")["records"];
    for (auto& record : records) record.erase("time");
    return records;
}

std::set<std::string> RecordNames(const fs::path& folder) {
    std::set<std::string> names;
    const json manifest = ReadJson(folder / "manifest.json");
    for (const auto& record : manifest["records"])
        names.insert(record["file"].get<std::string>().substr(0, 9));
    return names;
}

// Waits (at most 30 s) until `ready` holds.
template <typename Ready>
bool Await(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is polled every 5 ms. On timeout false is returned, so the caller's ASSERT
    // fails instead of the test hanging.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Regular files whose names end so.
size_t CountFiles(const fs::path& folder, const std::string& ending) {
    size_t count = 0;
    std::error_code error;
    // A folder that does not exist yet gives the end iterator, so the count is zero.
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file(error)) continue;
        const std::string name = it->path().filename().string();
        // Adds one when the name ends with `ending`. An empty ending counts every regular file,
        // which the partial-file test uses to count all files.
        count += name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    }
    return count;
}

class BackupTest : public ::testing::Test {
protected:
    fs::path sessions() const { return tool.dataFolder() / "corvane" / "seem-backups"; }
    std::vector<fs::path> sessionFolders() const {
        std::vector<fs::path> folders;
        std::error_code error;
        // A missing sessions folder leaves the list empty, which the tests read as "no session
        // saved".
        for (const auto& entry : fs::directory_iterator(sessions(), error)) folders.push_back(entry.path());
        return folders;
    }
    std::string phoneSeem(const std::string& name) const { return ReadFile(tool.phoneFolder() / "seems" / (name + ".seem")); }

    ToolRun ok(const std::vector<std::string>& args) {
        // The run is returned even when the status is not 0, so the caller can still check its
        // output; stderr is printed with the failure.
        ToolRun run = tool.run(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return run;
    }

    ToolRunner tool;
};

// --- seem write -------------------------------------------------------------

TEST_F(BackupTest, SeemWriteSavesThePreviousBytesWritesAndVerifies) {
    // Writes two bytes at offset 4 of record 0032_0001.
    const ToolRun run = ok({"seem", "write", "0032_0001", "4", "--hex", "0011"});

    const auto folders = sessionFolders();
    // Exactly one session folder means the write saved the previous bytes once before writing.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(run.out, "seem 0032_0001 offset 4: 2 bytes written and verified; the previous bytes are saved in " +
                           folders[0].string() + "\n");
    // The session holds the record as it was before the write.
    EXPECT_EQ(ReadFile(folders[0] / "0032_0001.seem"), SEEM_0032_0001);
    const json manifest = ReadJson(folders[0] / "manifest.json");
    EXPECT_EQ(manifest["records"][0]["size"], 16);
    EXPECT_EQ(manifest["records"][0]["sha256"], "bbb8061bdc85cf9afc1483eed407295ef9a24ecbf974bc2d7d6ee3355af61441");
    std::string expected = SEEM_0032_0001;
    // The expected phone record is the sample with index 5 set to 0x11.
    expected[5] = '\x11';
    EXPECT_EQ(phoneSeem("0032_0001"), expected);

    // The session folder is a seem backup: restoring it puts the old bytes back.
    const ToolRun restore = ok({"seem", "restore", folders[0].string()});
    // Restore compares against the phone's current record, and only the one byte the write changed
    // differs.
    EXPECT_EQ(restore.out, "0032_0001: written and verified (1 bytes differ)\nseem restore: 1 written, 0 unchanged, 0 failed\n");
    EXPECT_EQ(phoneSeem("0032_0001"), SEEM_0032_0001);
}

TEST_F(BackupTest, SeemWriteDryRunShowsTheChangedBytesAndWritesNothing) {
    // Four bytes at offset 19 of the 21-byte record. The output names only offsets 21 and 22, the
    // bytes past the old end, with "--" for bytes that did not exist before.
    const ToolRun run = ok({"seem", "write", "0143_0001", "19", "--hex", "6e657321", "--dry-run"});
    EXPECT_EQ(run.out, "  offset 21: -- -- -> 73 21\nseem 0143_0001: 2 bytes would change (dry run: nothing written)\n");
    EXPECT_EQ(phoneSeem("0143_0001"), SEEM_0143_0001);
    // A dry run makes no session folder.
    EXPECT_TRUE(sessionFolders().empty());
}

TEST_F(BackupTest, SeemWriteWithoutBackupSavesNothingButStillVerifies) {
    // With --no-backup the write is still read back and verified, but no session is saved.
    const ToolRun run = ok({"seem", "write", "0143_0001", "0", "--hex", "63", "--no-backup"});
    EXPECT_EQ(run.out, "seem 0143_0001 offset 0: 1 bytes written and verified; the previous bytes were not saved "
                       "(--no-backup)\n");
    // The record now differs from the sample only in its first byte.
    EXPECT_EQ(phoneSeem("0143_0001"), "corvane virtual phone");
    EXPECT_TRUE(sessionFolders().empty());
}

// A seem write that the phone spoils: the tool starts with the phone unplugged,
// so that the fault is armed before anything is written.
class SpoiledSeemWrite : public BackupTest {
protected:
    // Reads first so that the phone folder exists. It then starts the write with the phone
    // unplugged, arms `flips` spoiled writes over the control channel, and plugs the phone in, so
    // the fault is in place before the tool writes anything. One flip spoils the write; two also
    // spoil the write-back.
    ToolRun writeWithFlips(int flips, const std::string& offset = "4") {
        ok({"seem", "read", "0032_0001"});  // the phone folder with its sample
        PhoneControl control(tool.scratch() / "control");
        // The environment is cleared again right after the start, so later runs in the same test
        // get a normal phone.
        tool.setEnvironment({control.environment(), "CORVANE_VIRTUAL_UNPLUGGED=1", "CORVANE_VIRTUAL_SPEED=20"});
        const pid_t pid = tool.start({"seem", "write", "0032_0001", offset, "--hex", "0111"});
        tool.setEnvironment({});
        control.awaitRunningPhone();
        EXPECT_EQ(control.send("flip-seem-write " + std::to_string(flips)), "ok");
        EXPECT_EQ(control.send("plug"), "ok");
        return tool.finish(pid);
    }
};

TEST_F(SpoiledSeemWrite, IsCaughtAndThePreviousBytesAreWrittenBackAndVerified) {
    const ToolRun run = writeWithFlips(1);
    // A spoiled write ends with status 1 and nothing on stdout, even though it was undone.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "corvane: seem write: 0032_0001: read back after the write, 1 byte differs, the first at offset 4 "
                       "(wrote 01, the phone has fe); the previous bytes were written back and verified\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(phoneSeem("0032_0001"), SEEM_0032_0001);
    ASSERT_EQ(sessionFolders().size(), 1u);
    // The session still holds the previous bytes, even though the write-back succeeded.
    EXPECT_EQ(ReadFile(sessionFolders()[0] / "0032_0001.seem"), SEEM_0032_0001);
}

TEST_F(SpoiledSeemWrite, PastTheEndIsNeverCalledUndoneWhileTheRecordStaysLonger) {
    // Two bytes at offset 15 of a 16-byte record: the second lands past the end. Writing back the
    // old 16 bytes cannot shrink the record, so the test expects the message not to call the write
    // undone.
    const ToolRun run = writeWithFlips(1, "15");  // the 16-byte record grows to 17
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(sessionFolders().size(), 1u);
    EXPECT_NE(run.err.find("the previous 16 bytes were written back and verified, but the record stays 17 bytes long"),
              std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the previous bytes are saved in " + sessionFolders()[0].string()), std::string::npos)
        << run.err;
    // The old 16 bytes are back, and the extra byte 0x11 from the write remains.
    EXPECT_EQ(phoneSeem("0032_0001"), SEEM_0032_0001 + "\x11");
}

TEST_F(SpoiledSeemWrite, ThatCannotBeUndoneNamesWhereThePreviousBytesAre) {
    // With two flips the write-back is spoiled too, so the message can only point at the saved
    // bytes.
    const ToolRun run = writeWithFlips(2);
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(sessionFolders().size(), 1u);
    EXPECT_EQ(run.err, "corvane: seem write: 0032_0001: read back after the write, 1 byte differs, the first at offset 4 "
                       "(wrote 01, the phone has fe); writing the previous bytes back failed too (they do not read "
                       "back): the previous bytes are saved in " + sessionFolders()[0].string() + "\n");
    std::string spoiledBack = SEEM_0032_0001;
    // This is what the test expects left on the phone: the sample with its first byte inverted.
    spoiledBack[0] = static_cast<char>(~spoiledBack[0]);
    EXPECT_EQ(phoneSeem("0032_0001"), spoiledBack);
    // What the message points at puts the record right.
    EXPECT_EQ(ok({"seem", "restore", sessionFolders()[0].string()}).out,
              "0032_0001: written and verified (1 bytes differ)\nseem restore: 1 written, 0 unchanged, 0 failed\n");
    EXPECT_EQ(phoneSeem("0032_0001"), SEEM_0032_0001);
}

// --- seem backup and restore --------------------------------------------------

TEST_F(BackupTest, SeemBackupSavesEachRecordAndRestoreWritesBackOnlyWhatDiffers) {
    // The ranges are all of seem 0032, seems 0108 to 0110, and the single record 0143_0001. Seem
    // 0144 lies outside them, so four of the five sample records are saved.
    const ToolRun backup = ok({"seem", "backup", "0032", "0108-0110", "0143_0001", "saved"});
    const fs::path saved = tool.local("saved");
    EXPECT_EQ(backup.out, "seem backup: 4 records in saved (4 read now, 0 kept from before)\n");
    std::set<std::string> named = SAMPLE_RECORDS;  // all but the seem the ranges leave out
    named.erase("0144_0001");
    EXPECT_EQ(RecordNames(saved), named);
    EXPECT_EQ(ReadFile(saved / "0143_0001.seem"), SEEM_0143_0001);
    const json manifest = ReadJson(saved / "manifest.json");
    EXPECT_EQ(manifest["complete"], true);
    // Only the ranges are listed as scanned; the single record 0143_0001 does not appear.
    EXPECT_EQ(manifest["scanned"], json({"0032", "0108-0110"}));
    EXPECT_EQ(manifest["records"][3]["sha256"], "3a662e131fcf5b5eb8d5eb9b1c838b4f5f62dff10252b07231276bec4c4812f5");

    // Changes two saved records on the phone without a backup, so the restore below has two
    // records to write.
    ok({"seem", "write", "0108_0002", "0", "--hex", "ffff", "--no-backup"});
    ok({"seem", "write", "0143_0001", "0", "--hex", "63", "--no-backup"});

    const ToolRun dry = ok({"seem", "restore", "saved", "--dry-run"});
    EXPECT_EQ(dry.out, "0108_0002: would write 6 bytes (2 bytes differ)\n0143_0001: would write 21 bytes (1 bytes "
                       "differ)\nseem restore: 2 to write, 2 unchanged, 0 failed\n");
    EXPECT_EQ(phoneSeem("0143_0001"), "corvane virtual phone");

    // Restricting the restore to seem 0108 writes 0108_0002 and counts 0108_0001 as unchanged.
    // Records outside the range are not counted.
    const ToolRun onlyOne = ok({"seem", "restore", "saved", "0108"});
    EXPECT_EQ(onlyOne.out, "0108_0002: written and verified (2 bytes differ)\nseem restore: 1 written, 1 unchanged, 0 failed\n");
    // The full restore finds 0108_0002 already right: 1 written, 3 unchanged.
    const ToolRun rest = ok({"seem", "restore", "saved"});
    EXPECT_EQ(rest.out, "0143_0001: written and verified (1 bytes differ)\nseem restore: 1 written, 3 unchanged, 0 failed\n");
    EXPECT_EQ(phoneSeem("0143_0001"), SEEM_0143_0001);
}

TEST_F(BackupTest, SeemBackupOfTheWholeSeemSpaceFindsEveryRecord) {
    // Every seem is asked for: the virtual clock runs fast so that the pauses
    // between polls take no real time.
    tool.setEnvironment({"CORVANE_VIRTUAL_SPEED=1000"});
    // A record in the last seem, so the scan must reach the end of the space to count 6 records (5
    // sample records plus this one).
    ok({"seem", "write", "ffff_0001", "0", "--hex", "01", "--no-backup"});
    const ToolRun run = ok({"seem", "backup", "all"});
    EXPECT_EQ(run.out, "seem backup: 6 records in all (6 read now, 0 kept from before)\n");
    auto expected = SAMPLE_RECORDS;
    expected.insert("ffff_0001");
    EXPECT_EQ(RecordNames(tool.local("all")), expected);
    EXPECT_EQ(ReadJson(tool.local("all") / "manifest.json")["scanned"], json({"0000-ffff"}));
}

TEST_F(BackupTest, SeemBackupRerunSkipsVerifiedRecordsAndReplacesDamagedOnes) {
    ok({"seem", "backup", "0032", "0108", "0143", "saved"});
    const json first = RecordsWithoutTimes(tool.local("saved"));
    // One saved record is spoiled and another removed, so the rerun must read exactly these two
    // again.
    WriteFile(tool.local("saved") / "0108_0001.seem", "damaged");
    fs::remove(tool.local("saved") / "0143_0001.seem");

    const ToolRun again = ok({"seem", "backup", "0032", "0108", "0143", "saved"});
    // "2 kept from before" are the two records whose files still match the manifest.
    EXPECT_EQ(again.out, "seem backup: 4 records in saved (2 read now, 2 kept from before)\n");
    // The rewritten manifest equals the first one apart from the times.
    EXPECT_EQ(RecordsWithoutTimes(tool.local("saved")), first);
    EXPECT_EQ(ReadFile(tool.local("saved") / "0143_0001.seem"), SEEM_0143_0001);
}

// --- seem diff ----------------------------------------------------------------

// The fields come from the virtual phone's seem map, which the build tree's
// tool finds in the source tree.
TEST_F(BackupTest, SeemDiffShowsTheChangedBytesAndFieldsOfEachRecord) {
    ok({"seem", "backup", "0032", "0108", "0143", "before"});
    // Two saved records are edited, and record 0108_0003 is new and lies inside the scanned seem
    // 0108.
    ok({"seem", "write", "0032_0001", "4", "--hex", "0111", "--no-backup"});
    ok({"seem", "write", "0143_0001", "21", "--hex", "2121", "--no-backup"});
    ok({"seem", "write", "0108_0003", "0", "--hex", "07", "--no-backup"});

    // Against the phone, only the two edited records are listed; 0108_0003, which the first backup
    // lacks, is not named, and the count is 2.
    const std::string expected =
        "0032_0001: 2 bytes differ\n"
        "  offset 4: 00 10 -> 01 11\n"
        "  field display.contrast: 16 -> 273 (outside 0 to 31)\n"
        "0143_0001: 2 bytes differ, size 21 -> 23\n"
        "  offset 21: -- -- -> 21 21\n"
        "2 records differ\n";
    EXPECT_EQ(ok({"seem", "diff", "before", "phone"}).out, expected);

    ok({"seem", "backup", "0032", "0108", "0143", "after"});
    // Between two backups, the new record shows as "only in B", making 3 records differ.
    EXPECT_EQ(ok({"seem", "diff", "before", "after"}).out,
              "0032_0001: 2 bytes differ\n"
              "  offset 4: 00 10 -> 01 11\n"
              "  field display.contrast: 16 -> 273 (outside 0 to 31)\n"
              "0108_0003: only in B (1 bytes)\n"
              "0143_0001: 2 bytes differ, size 21 -> 23\n"
              "  offset 21: -- -- -> 21 21\n"
              "3 records differ\n");
    EXPECT_EQ(ok({"seem", "diff", "after", "phone"}).out, "no differences\n");
}

// --- bad input ------------------------------------------------------------------

TEST_F(BackupTest, BadInputGetsOneLineAndExitTwo) {
    // Sets up the inputs: a plain file where a folder is expected, a manifest cut off mid-object,
    // and two manifests whose format belongs to the other kind of backup.
    WriteFile(tool.local("afile"), "x");
    fs::create_directory(tool.local("broken"));
    WriteFile(tool.local("broken") / "manifest.json", "{\"format\": \"corvane-seem-backup\", ");
    fs::create_directory(tool.local("seems"));
    WriteFile(tool.local("seems") / "manifest.json", "{\"format\": \"corvane-seem-backup\"}");
    fs::create_directory(tool.local("files"));
    WriteFile(tool.local("files") / "manifest.json", "{\"format\": \"corvane-phone-backup\"}");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"seem", "backup", "0G00", "dir"},
         "seem backup: '0G00' is not a seem range (SSSS, SSSS-TTTT, SSSS_RRRR or SSSS_RRRR-QQQQ, in hex)"},
        {{"seem", "restore", "dir", "0032-0031"},
         "seem restore: '0032-0031' is not a seem range (SSSS, SSSS-TTTT, SSSS_RRRR or SSSS_RRRR-QQQQ, in hex)"},
        {{"seem", "backup", "0032", "afile"}, "seem backup: afile is not a folder"},
        {{"backup", "--no-contacts", "afile"}, "backup: afile is not a folder"},
        {{"seem", "restore", "afile"}, "seem restore: afile is not a backup folder"},
        {{"restore", "nowhere"}, "restore: nowhere is not a backup folder"},
        {{"seem", "backup", "0032", "broken"},
         "seem backup: broken/manifest.json does not parse: parse error at line 1, column 35: syntax error while "
         "parsing object key - unexpected end of input; expected string literal"},
        {{"seem", "diff", "broken", "phone"},
         "seem diff: broken/manifest.json does not parse: parse error at line 1, column 35: syntax error while "
         "parsing object key - unexpected end of input; expected string literal"},
        {{"backup", "--no-contacts", "seems"}, "backup: seems/manifest.json does not parse: not a phone backup manifest"},
        {{"seem", "restore", "files"}, "seem restore: files/manifest.json does not parse: not a seem backup manifest"},
    };
    // Every case must end with status 2 and exactly one line on stderr, prefixed "corvane: ".
    for (const auto& c : cases) {
        const ToolRun run = tool.run(c.args);
        EXPECT_EQ(run.status, 2) << c.args[1];
        EXPECT_EQ(run.err, "corvane: " + c.message + "\n");
    }
}

// --- whole-phone backup and restore -------------------------------------------------

// Paths and hashes of files, so that a failure prints no binary bytes.
std::map<std::string, size_t> Shapes(const std::map<std::string, std::string>& files) {
    std::map<std::string, size_t> shapes;
    // The hash only needs to tell files apart in a comparison, and it prints as a number when the
    // comparison fails.
    for (const auto& [path, bytes] : files) shapes[path] = std::hash<std::string>{}(bytes);
    return shapes;
}

// The phone folder's files (the virtual phone writes its files through to it).
std::map<std::string, std::string> PhoneFiles(const fs::path& phone) {
    std::map<std::string, std::string> files;
    // Only the two volumes the sample phone has are walked.
    for (const char* volume : {"a", "c"}) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(phone / volume, error); it != fs::recursive_directory_iterator();
             ++it)
            if (it->is_regular_file()) files["/" + fs::relative(it->path(), phone).generic_string()] = ReadFile(it->path());
    }
    return files;
}

std::map<std::string, std::string> BackupFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    const json manifest = ReadJson(folder / "manifest.json");
    for (const auto& entry : manifest["entries"])
        if (!entry["directory"].get<bool>())
            files[entry["path"]] = ReadFile(folder / entry["path"].get<std::string>().substr(1));
    return files;
}

TEST_F(BackupTest, BackupMirrorsThePhoneAndRestorePutsBackWhatIsMissingOrDiffers) {
    ok({"ls"});  // makes the phone folder with its sample
    const auto phone = PhoneFiles(tool.phoneFolder());
    ASSERT_GT(phone.size(), 5u);

    const ToolRun backup = ok({"backup", "--no-contacts", "mirror"});
    EXPECT_EQ(Shapes(BackupFiles(tool.local("mirror"))), Shapes(phone));
    // The message is printed only if the check fails.
    EXPECT_TRUE(fs::is_directory(tool.local("mirror") / "a" / "mobile" / "video")) << "empty folders are kept";
    EXPECT_EQ(ReadJson(tool.local("mirror") / "manifest.json")["complete"], true);

    const ToolRun again = ok({"backup", "--no-contacts", "mirror"});
    // The second run fetches nothing and counts every phone file as unchanged.
    EXPECT_NE(again.out.find(": 0 fetched (0), " + std::to_string(phone.size()) + " unchanged"), std::string::npos)
        << again.out;
    const ToolRun verify = ok({"backup", "--no-contacts", "mirror", "--verify"});
    // --verify fetches every file again instead of trusting the files already saved.
    EXPECT_NE(verify.out.find(std::to_string(phone.size()) + " fetched"), std::string::npos) << verify.out;

    // Three changes: a file deleted, a new file on volume c, and an existing file on volume a
    // overwritten.
    ok({"rm", "/a/mobile/picture/sunset.jpg"});
    WriteFile(tool.local("other.txt"), "other");
    ok({"put", "other.txt", "/c/mobile/kjava/readme.txt"});
    ok({"put", "other.txt", "/a/mobile/kjava/snake.jad"});

    const ToolRun dry = ok({"restore", "mirror", "--dry-run"});
    EXPECT_NE(dry.out.find("/a/mobile/picture/sunset.jpg: would put back (missing)\n"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("/a/mobile/kjava/snake.jad: would put back (differs)\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(fs::exists(tool.phoneFolder() / "a" / "mobile" / "picture" / "sunset.jpg"));

    const ToolRun restore = ok({"restore", "mirror"});
    // "2 written" are the deleted file and the overwritten one. The new file is not in the backup,
    // so it is left alone.
    EXPECT_NE(restore.out.find("restore: 2 written, "), std::string::npos) << restore.out;
    auto now = PhoneFiles(tool.phoneFolder());
    // erase returns 1 only if the new file is still on the phone; after removing it, the rest must
    // equal the original phone.
    EXPECT_EQ(now.erase("/c/mobile/kjava/readme.txt"), 1u) << "a file the backup does not know stays";
    EXPECT_EQ(Shapes(now), Shapes(phone));
}

// --json: stdout is one JSON document (nothing else printed there), and its
// numbers are those of the run: what was fetched with its bytes, what was left.
TEST_F(BackupTest, BackupAndRestoreJsonSummariesTellWhatWasDone) {
    ok({"ls"});  // makes the phone folder with its sample
    const auto phone = PhoneFiles(tool.phoneFolder());
    uint64_t phoneBytes = 0;
    for (const auto& [path, bytes] : phone) phoneBytes += bytes.size();

    const json first = json::parse(ok({"backup", "--no-contacts", "--json", "mirror"}).out);
    std::map<std::string, uint64_t> fetched;
    // Each fetched entry gives its phone path and byte count, which must match the phone's files
    // exactly.
    for (const auto& file : first["fetched"]) fetched[file["path"]] = file["bytes"];
    std::map<std::string, uint64_t> expected;
    for (const auto& [path, bytes] : phone) expected[path] = bytes.size();
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(first["bytes"], phoneBytes);
    EXPECT_EQ(first["unchanged"], 0);
    EXPECT_EQ(first["failed"], json::array());
    EXPECT_EQ(first["complete"], true);
    EXPECT_EQ(first["folder"], "mirror");
    EXPECT_FALSE(first.contains("contacts")) << "--no-contacts: no phone book read";

    const json again = json::parse(ok({"backup", "--no-contacts", "--json", "mirror"}).out);
    EXPECT_EQ(again["fetched"], json::array());
    EXPECT_EQ(again["unchanged"], phone.size());
    // Nothing is fetched, so the byte total is 0 even though every file was checked.
    EXPECT_EQ(again["bytes"], 0);

    ok({"rm", "/a/mobile/picture/sunset.jpg"});
    struct Restore {
        std::vector<std::string> args;
        bool dryRun;
        bool backOnThePhone;
    };
    const Restore restores[] = {
        {{"restore", "--json", "--dry-run", "mirror"}, true, false},
        {{"restore", "--json", "mirror"}, false, true},
    };
    for (const auto& r : restores) {
        const json summary = json::parse(ok(r.args).out);
        EXPECT_EQ(summary["dry_run"], r.dryRun);
        // The dry run and the real restore report the same single file with the reason "missing".
        EXPECT_EQ(summary["written"], json::array({{{"path", "/a/mobile/picture/sunset.jpg"}, {"reason", "missing"}}}));
        EXPECT_EQ(summary["failed"], json::array());
        // Unchanged counts folders as well as files, so it is at least the number of files still
        // on the phone (all but the deleted one).
        EXPECT_GT(summary["unchanged"].get<unsigned>(), phone.size() - 1) << "the folders count too";
        EXPECT_EQ(fs::exists(tool.phoneFolder() / "a" / "mobile" / "picture" / "sunset.jpg"), r.backOnThePhone);
    }
}

// A backup folder may come from anywhere: links in it are never followed,
// only regular files are read, each no further than its manifest's size.
TEST_F(BackupTest, LinksAndSpecialFilesInABackupFolderAreNamedAndNeverFollowed) {
    ok({"backup", "--no-contacts", "mirror"});
    const fs::path saved = tool.local("mirror") / "a" / "mobile" / "picture" / "sunset.jpg";
    // The phone's copy is removed, so the restore must read the saved file that each case
    // replaces.
    ok({"rm", "/a/mobile/picture/sunset.jpg"});
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* said;
    };
    const Case cases[] = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", saved); }, "sunset.jpg is a link"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(saved.c_str(), 0600), 0); }, "sunset.jpg is not a regular file"},
        {"longer than its manifest says", [&] { WriteFile(saved, std::string(200000, 'x')); }, "sunset.jpg is longer than"},
    };
    for (const Case& c : cases) {
        // Clears whatever the previous case planted (the saved file first, then a link or a FIFO)
        // before planting the next.
        fs::remove(saved);
        c.plant();
        const ToolRun restore = tool.run({"restore", "mirror"});
        EXPECT_NE(restore.status, 0) << c.name;
        // Each case fails only this file, with a FAILED line naming the cause, and the run exits
        // non-zero.
        EXPECT_NE(restore.out.find("/a/mobile/picture/sunset.jpg: FAILED: "), std::string::npos) << c.name << restore.out;
        EXPECT_NE(restore.out.find(c.said), std::string::npos) << c.name << ": " << restore.out;
    }

    // A folder of the backup that is a link elsewhere: nothing is written there.
    fs::create_directories(tool.local("elsewhere"));
    fs::create_directories(tool.local("linked"));
    // The backup folder's "a" is a link to another folder; the backup must refuse it with status 2
    // and write nothing through it.
    fs::create_directory_symlink(tool.local("elsewhere"), tool.local("linked") / "a");
    const ToolRun backup = tool.run({"backup", "--no-contacts", "linked"});
    EXPECT_NE(backup.status, 0);
    EXPECT_EQ(backup.status, 2);
    EXPECT_NE(backup.err.find("linked/a is a link"), std::string::npos) << backup.err;
    EXPECT_TRUE(fs::is_empty(tool.local("elsewhere")));
}

TEST_F(BackupTest, ManifestNumbersOutOfTheirRangeAreRefusedWithTheField) {
    ok({"seem", "backup", "0032_0001", "seems"});
    ok({"backup", "--no-contacts", "files"});
    const std::string seemManifest = ReadFile(tool.local("seems") / "manifest.json");
    const std::string phoneManifest = ReadFile(tool.local("files") / "manifest.json");
    struct Case {
        const char* folder;
        std::string from, to;
        const char* said;
    };
    const auto sizeOf = [](const std::string& manifest) {
        // Takes the text from the first `"size": ` up to the next comma, newline or brace, so each
        // case replaces the first entry's actual size.
        const size_t at = manifest.find("\"size\": ");
        return manifest.substr(at, manifest.find_first_of(",\n}", at) - at);
    };
    const Case cases[] = {
        {"files", "\"attributes\": 0", "\"attributes\": 70000", "attributes out of range (0 to 65535): 70000"},
        {"files", sizeOf(phoneManifest), "\"size\": 1e300", "a file's size out of range (0 to 4294967295): 1e+300"},
        {"seems", sizeOf(seemManifest), "\"size\": 65537", "a record's size out of range (0 to 65536): 65537"},
        {"seems", "\"seem\": 50", "\"seem\": -1", "a seem or record number out of range (0 to 65535): -1"},
        {"files", "\"version\": 1", "\"version\": 1e30", "the manifest's version out of range (0 to 4294967295): 1e+30"},
        {"seems", "\"version\": 1", "\"version\": 1e30", "the manifest's version out of range (0 to 4294967295): 1e+30"},
    };
    for (const Case& c : cases) {
        const std::string& original = std::string(c.folder) == "files" ? phoneManifest : seemManifest;
        std::string edited = original;
        // Each case edits the untouched original, so only one field is out of range per run.
        const size_t at = edited.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from << " in " << original;
        edited.replace(at, c.from.size(), c.to);
        WriteFile(tool.local(c.folder) / "manifest.json", edited);
        const bool phone = std::string(c.folder) == "files";
        const ToolRun run = tool.run(phone ? std::vector<std::string>{"restore", c.folder}
                                           : std::vector<std::string>{"seem", "restore", c.folder});
        // Each out-of-range field stops the restore with status 2 and names the field and its
        // allowed range.
        EXPECT_EQ(run.status, 2) << c.to << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.to << ": " << run.err;
    }
}

TEST_F(BackupTest, BackupOfOneVolumeSavesOnlyItsFiles) {
    ok({"backup", "--no-contacts", "card", "--volumes", "c"});
    // Every saved path must begin with "/c/", and the checks below require at least one file and
    // no "a" folder.
    for (const auto& [path, bytes] : BackupFiles(tool.local("card"))) EXPECT_EQ(path.rfind("/c/", 0), 0u) << path;
    EXPECT_FALSE(BackupFiles(tool.local("card")).empty());
    EXPECT_FALSE(fs::exists(tool.local("card") / "a"));
}

// --- the phone going away ------------------------------------------------------

TEST_F(BackupTest, SeemBackupCutShortByAnUnplugResumesToTheSameManifest) {
    // Enough records that the backup is still running when the unplug arrives.
    constexpr int RECORDS = 300;
    ok({"seem", "read", "0032_0001"});  // the phone folder with its sample
    for (int record = 1; record <= RECORDS; ++record)
        WriteFile(tool.phoneFolder() / "seems" / (SeemName(0x0200, record) + ".seem"), std::string(40 + record % 7, char(record)));
    // A run that is not interrupted, which the resumed backup must match.
    ok({"seem", "backup", "0032", "0200", "reference"});

    PhoneControl control(tool.scratch() / "control");
    // The library polls a phone that went away mid-transaction for its whole
    // 40 s budget: the clock runs 20 times as fast, and each reply waits
    // 200 ms of it (10 ms of real time).
    tool.setEnvironment({control.environment(), "CORVANE_VIRTUAL_SPEED=20", "CORVANE_VIRTUAL_LATENCY_MS=200"});
    const pid_t pid = tool.start({"seem", "backup", "0032", "0200", "saved"});
    control.awaitRunningPhone();
    // The unplug is sent only after at least 20 records are saved, so the rerun has records to
    // keep.
    ASSERT_TRUE(Await([&] { return CountFiles(tool.local("saved"), ".seem") >= 20; }));
    EXPECT_EQ(control.send("unplug"), "ok");
    const ToolRun cut = tool.finish(pid);

    EXPECT_EQ(cut.status, 1);
    // The message names the record where the phone stopped answering and tells how to go on.
    EXPECT_TRUE(std::regex_match(cut.err, std::regex("corvane: seem backup: the phone stopped answering at 0200_0[0-9a-f]{3}; "
                                                     "[0-9]+ records saved in saved; run the same command again to go on\n")))
        << cut.err;
    // No partial file is left behind, and the manifest says the backup is not complete.
    EXPECT_EQ(CountFiles(tool.local("saved"), ".corvane-part"), 0u);
    EXPECT_EQ(ReadJson(tool.local("saved") / "manifest.json")["complete"], false);
    EXPECT_LT(CountFiles(tool.local("saved"), ".seem"), size_t{RECORDS});

    tool.setEnvironment({});
    const ToolRun resumed = ok({"seem", "backup", "0032", "0200", "saved"});
    std::smatch counts;
    // 301 records are the 300 written above plus 0032_0001.
    ASSERT_TRUE(std::regex_match(resumed.out, counts,
                                 std::regex("seem backup: 301 records in saved \\(([0-9]+) read now, ([0-9]+) kept from before\\)\n")))
        << resumed.out;
    // Both counts are above zero, so the rerun kept earlier records and read the rest.
    EXPECT_GT(std::stoi(counts[1]), 0);
    EXPECT_GT(std::stoi(counts[2]), 0);
    EXPECT_EQ(RecordsWithoutTimes(tool.local("saved")), RecordsWithoutTimes(tool.local("reference")));
    const json saved = ReadJson(tool.local("saved") / "manifest.json");
    // Once the rerun ends, the manifest lists both ranges as scanned and is marked complete.
    EXPECT_EQ(saved["scanned"], json({"0032", "0200"}));
    EXPECT_EQ(saved["complete"], true);
}

TEST_F(BackupTest, BackupCutShortByAnUnplugLeavesNoPartialFileAndResumesToTheSameManifest) {
    ok({"backup", "--no-contacts", "reference"});
    PhoneControl control(tool.scratch() / "control");
    tool.setEnvironment({control.environment(), "CORVANE_VIRTUAL_SPEED=20", "CORVANE_VIRTUAL_LATENCY_MS=100"});
    const pid_t pid = tool.start({"backup", "--no-contacts", "mirror"});
    control.awaitRunningPhone();
    // Unplugged while a file is on its way (its temporary name shows, made
    // just before the phone's file is opened), after some have been saved whole.
    ASSERT_TRUE(Await([&] {
        // The condition holds only when a file is mid-transfer under its temporary name and at
        // least three files (the manifest among them) are under their final names.
        return CountFiles(tool.local("mirror"), ".corvane-part") > 0 &&
               CountFiles(tool.local("mirror"), "") - CountFiles(tool.local("mirror"), ".corvane-part") >= 3;
    }));
    EXPECT_EQ(control.send("unplug"), "ok");
    const ToolRun cut = tool.finish(pid);

    EXPECT_EQ(cut.status, 1);
    // The unplug can land while the file is opened, read or closed on the phone, and the message
    // names which step failed.
    EXPECT_TRUE(std::regex_match(cut.err, std::regex("corvane: backup: File_(Create|Read|Close) failed on /[^ ]+( at byte [0-9]+)?; [0-9]+ files "
                                                     "saved in mirror; run the same command again to go on\n")))
        << cut.err;
    EXPECT_EQ(CountFiles(tool.local("mirror"), ".corvane-part"), 0u);
    // Every file under its final name is whole.
    const auto phone = PhoneFiles(tool.phoneFolder());
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(tool.local("mirror"), error); it != fs::recursive_directory_iterator(); ++it) {
        // The manifest is not a phone file, so it is left out of the comparison.
        if (!it->is_regular_file() || it->path().filename() == "manifest.json") continue;
        const std::string path = "/" + fs::relative(it->path(), tool.local("mirror")).generic_string();
        // Each file under its final name must exist on the phone with the same bytes.
        EXPECT_TRUE(phone.count(path) && phone.at(path) == ReadFile(it->path())) << path;
    }

    tool.setEnvironment({});
    const ToolRun resumed = ok({"backup", "--no-contacts", "mirror"});
    // The resumed manifest equals the reference run's manifest, every field included.
    EXPECT_EQ(ReadJson(tool.local("mirror") / "manifest.json"), ReadJson(tool.local("reference") / "manifest.json"));
    // The rerun must not report 0 unchanged, so it kept some of the files saved before the cut.
    EXPECT_EQ(resumed.out.find(" 0 unchanged"), std::string::npos) << resumed.out;
}

}  // namespace
