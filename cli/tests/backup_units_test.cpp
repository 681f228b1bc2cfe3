// The backup code's pure parts, without the tool: SHA-256 against published
// and computed vectors, the seem ranges the user types, and the flush of the
// local disk that backups and transfers share.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "backup/seem_ranges.h"
#include "backup/seem_records.h"
#include "backup/sha256.h"
#include "sha256_cases.h"
#include "exit_status.h"
#include "local_disk.h"

namespace {

// Each case's whole message is hashed in one call and compared with its expected hex digest; the
// message size is streamed on failure to tell the cases apart.
TEST(Sha256, MatchesTheKnownDigests) {
    for (const auto& c : HashCases()) EXPECT_EQ(Sha256_Hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
}

TEST(Sha256, GivesTheSameDigestHoweverTheDataIsSplit) {
    for (const auto& c : HashCases()) {
        // Splits run from 0 through the full size, so both an empty first piece and an empty
        // second piece are fed to add.
        for (size_t split = 0; split <= c.message.size(); ++split) {
            Sha256 hash;
            hash.add(c.message.data(), split);
            hash.add(c.message.data() + split, c.message.size() - split);
            // ASSERT stops at the first bad split, so one broken case does not repeat a failure
            // for every split point.
            ASSERT_EQ(hash.hex(), c.digest) << c.message.size() << " split at " << split;
        }
    }
}

TEST(Sha256, HashesAMillionBytesInUnevenPieces) {
    const std::string million(MILLION, 'a');
    Sha256 hash;
    // Each piece is clipped by std::min to what is left, so the last, shorter piece never reads
    // past the end of the string.
    for (size_t at = 0, piece = 1; at < million.size(); at += piece, piece = NextPiece(piece))
        hash.add(million.data() + at, std::min(piece, million.size() - at));
    EXPECT_EQ(hash.hex(), MILLION_A_DIGEST);
}

// Expected result of parsing text; firstRecord and lastRecord are checked only when wholeSeems is
// false.
struct RangeCase {
    const char* text;
    uint16_t firstSeem, lastSeem;
    bool wholeSeems;
    uint16_t firstRecord, lastRecord;
};

TEST(SeemRange, ParsesEachForm) {
    // The cases cover one seem with and without leading zeros, a span of seems, one record, a
    // record span with the seem given once or twice, and the top value 0xffff in both fields; hex
    // is taken in upper and lower case.
    const RangeCase cases[] = {
        {"0032", 0x32, 0x32, true, 0, 0},
        {"32", 0x32, 0x32, true, 0, 0},
        {"0108-010F", 0x108, 0x10f, true, 0, 0},
        {"0032_0001", 0x32, 0x32, false, 1, 1},
        {"0032_0001-0010", 0x32, 0x32, false, 1, 0x10},
        {"0032_0001-0032_0010", 0x32, 0x32, false, 1, 0x10},
        {"ffff_ffff", 0xffff, 0xffff, false, 0xffff, 0xffff},
    };
    for (const auto& c : cases) {
        const SeemRange range = SeemRange_Parse(c.text, "test");
        EXPECT_EQ(range.firstSeem, c.firstSeem) << c.text;
        EXPECT_EQ(range.lastSeem, c.lastSeem) << c.text;
        EXPECT_EQ(range.wholeSeems, c.wholeSeems) << c.text;
        if (!c.wholeSeems) {
            EXPECT_EQ(range.firstRecord, c.firstRecord) << c.text;
            EXPECT_EQ(range.lastRecord, c.lastRecord) << c.text;
        }
    }
}

TEST(SeemRange, RefusesWhatIsNoRange) {
    // Refused forms: a non-hex digit, empty text, five digits, a separator with nothing on one
    // side, reversed bounds, a record span crossing seems, a seem span ending in a record, a 0x
    // prefix, a trailing space and a doubled underscore.
    for (const char* text : {"0G00", "", "12345", "0032_", "_0001", "0032-", "0033-0032", "0032_0005-0001",
                             "0032_0001-0033_0002", "0032-0033_0001", "0x32", "32 ", "0032__1"}) {
        try {
            SeemRange_Parse(text, "seem backup");
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const InputError& error) {
            // rfind at position 0 is a prefix test: the message must begin with the context, the
            // quoted text and "is not a seem range", and may go on after that.
            EXPECT_EQ(std::string(error.what()).rfind(std::string("seem backup: '") + text + "' is not a seem range", 0), 0u)
                << error.what();
        }
    }
}

TEST(SeemRange, CoversItsSeemsOrItsRecords) {
    const SeemRange seems = SeemRange_Parse("0108-010f", "test");
    // A whole-seem range ignores the record number, so 0x1234 is covered like any other record.
    EXPECT_TRUE(seems.covers(0x108, 0x1234));
    EXPECT_TRUE(seems.covers(0x10f, 1));
    EXPECT_FALSE(seems.covers(0x107, 1));
    EXPECT_FALSE(seems.covers(0x110, 1));
    const SeemRange records = SeemRange_Parse("0032_0002-0004", "test");
    EXPECT_TRUE(records.covers(0x32, 2));
    EXPECT_TRUE(records.covers(0x32, 4));
    EXPECT_FALSE(records.covers(0x32, 1));
    EXPECT_FALSE(records.covers(0x32, 5));
    // A record range also requires the seem to match: record 3 lies between 2 and 4 but in seem
    // 0x33.
    EXPECT_FALSE(records.covers(0x33, 3));
}

TEST(SeemSet, KeepsJoinedRunsAndReadsThemBack) {
    SeemSet set;
    // Seems are added out of order and include both ends of the 16-bit range; 0,1 and 3,4,5 join
    // into runs, while 9 and 0xffff stay single.
    for (uint16_t seem : {5, 3, 4, 9, 0xffff, 0, 1}) set.add(seem);
    EXPECT_EQ(set.texts(), (std::vector<std::string>{"0000-0001", "0003-0005", "0009", "ffff"}));
    EXPECT_TRUE(set.contains(4));
    EXPECT_FALSE(set.contains(2));
    EXPECT_FALSE(set.contains(6));
    EXPECT_TRUE(set.contains(0xffff));
    const SeemSet back = SeemSet::FromTexts(set.texts());
    EXPECT_EQ(back.texts(), set.texts());
    // FromTexts takes only seem forms; a record form is refused with std::invalid_argument, not
    // the InputError that SeemRange_Parse throws.
    EXPECT_THROW(SeemSet::FromTexts({"0032_0001"}), std::invalid_argument);
}

// Global so that the plain function below can count; the test resets it before each use.
int seemWrites = 0;
// Counts each piece handed to the library and returns 0 so that every piece succeeds.
int32_t CORVANE_CALL CountingSeemWrite(uint32_t, uint32_t, uint32_t, uint32_t, const void*) {
    ++seemWrites;
    return 0;
}

// A saved record longer than a record can be (its offsets are 16 bits) was
// written part way, its old bytes lost, and the phone blamed: it is refused
// before the first piece.
TEST(SeemRecord, AWriteThatDoesNotFitARecordIsRefusedBeforeAnyPiece) {
    CorvaneLibrary library;
    library.Seem_Write = CountingSeemWrite;
    seemWrites = 0;
    // One byte over the maximum at offset 0 is refused.
    EXPECT_FALSE(SeemRecord_Write(library, 1, 1, 0, std::vector<uint8_t>(SEEM_RECORD_MAX_BYTES + 1)));
    // The maximum size at offset 1 is refused as well, so the check is on offset plus length, not
    // on length alone.
    EXPECT_FALSE(SeemRecord_Write(library, 1, 1, 1, std::vector<uint8_t>(SEEM_RECORD_MAX_BYTES)));
    EXPECT_EQ(seemWrites, 0);
    // Exactly the maximum at offset 0 is accepted and written in pieces.
    EXPECT_TRUE(SeemRecord_Write(library, 1, 1, 0, std::vector<uint8_t>(SEEM_RECORD_MAX_BYTES)));
    EXPECT_EQ(seemWrites, 7) << "pieces of 10000 bytes";
}

// Each command's failed flush is told in its own name and with the folder.
TEST(LocalDisk, AFailedFlushNamesTheCommandAndTheFolder) {
    // The last path part sits under a folder that does not exist, so the flush cannot open it.
    const std::string missing = (std::filesystem::temp_directory_path() / "corvane-no-such-folder" / "x").string();
    for (const char* operation : {"get", "backup"}) {
        try {
            LocalDisk_FlushFolder(missing, operation);
            ADD_FAILURE() << "a folder that is not there flushed for " << operation;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.status, ExitStatus::PhoneFailed);
            // The message is matched whole: command, then "cannot flush", then the path as given.
            EXPECT_EQ(std::string(error.what()), std::string(operation) + ": cannot flush " + missing + " to the disk");
        }
    }
    // An existing folder flushes without throwing.
    EXPECT_NO_THROW(LocalDisk_FlushFolder(std::filesystem::temp_directory_path().string(), "get"));
}

}  // namespace
