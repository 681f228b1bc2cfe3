// The file operations against the virtual phone's file system: what goes in
// comes back out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/fs_fixture.h"

namespace {

class FsRoundTripTest : public PhoneOpenTest {
protected:
    // Reads the phone's storage directly rather than through the library, so a test can check what
    // a call really stored.
    PhoneStorage& storage() { return *phone().storage(); }

    // File_Create with 0 opens the file for writing here and for reading in ReadFile; the ASSERTs
    // end only this helper, so the calling test goes on after a failure.
    void WriteFile(const std::string& name, const std::vector<uint8_t>& content) {
        ASSERT_EQ(File_Create(name.c_str(), 0), 0);
        ASSERT_EQ(File_Write(content.data(), static_cast<uint32_t>(content.size())), 0);
        ASSERT_EQ(File_Close(), 0);
    }

    // The buffer is one byte longer and filled with 0xAB, so a read that writes past size shows at
    // back[size]; File_Read is skipped for size 0 because a read of 0 bytes returns -1, and EXPECT
    // is used since ASSERT cannot return from a function with a value.
    std::vector<uint8_t> ReadFile(const std::string& name, size_t size) {
        std::vector<uint8_t> back(size + 1, 0xAB);
        EXPECT_EQ(File_Create(name.c_str(), 0), 0);
        if (size != 0) {
            EXPECT_EQ(File_Read(back.data(), static_cast<uint32_t>(size)), 0);
        }
        EXPECT_EQ(File_Close(), 0);
        EXPECT_EQ(back[size], 0xAB) << "nothing written past the count";
        back.resize(size);
        return back;
    }
};

class FileSizes : public FsRoundTripTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FileSizes, WrittenFileReadsBackIdentical) {
    const size_t size = GetParam();
    const std::vector<uint8_t> content = Pattern(size, static_cast<uint32_t>(size));
    WriteFile("/a/mobile/file.bin", content);
    EXPECT_EQ(storage().fileContent("/a/mobile/file.bin"), content);
    EXPECT_EQ(ReadFile("/a/mobile/file.bin", size), content);
}

// 0 writes an empty file, 1023, 1024 and 1025 straddle the 1024-byte chunk, 3000 ends in a partial
// chunk and 1024 * 1024 takes 1024 full chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, FileSizes, ::testing::Values(0, 1, 1023, 1024, 1025, 3000, 1024 * 1024));

TEST_F(FsRoundTripTest, ReadingPastTheEndFails) {
    WriteFile("/a/short", Pattern(10));
    ASSERT_EQ(File_Create("/a/short", 0), 0);
    std::vector<uint8_t> buffer(20);
    EXPECT_EQ(File_Read(buffer.data(), 10), 0);
    EXPECT_EQ(File_Read(buffer.data(), 1), -1) << "the phone answers 0 bytes at the end";
    EXPECT_EQ(File_Close(), 0);
}

TEST_F(FsRoundTripTest, PositionsAreSetAndRead) {
    const std::vector<uint8_t> content = Pattern(3000, 7);
    WriteFile("/a/seek.bin", content);
    ASSERT_EQ(File_Create("/a/seek.bin", 0), 0);
    // Mode 0 counts from the start, 2 from the end and 1 from the current place; negative offsets
    // are passed as their uint32_t two's complement, so -100 with mode 2 gives 3000 - 100 = 2900.
    struct Case {
        uint32_t position;
        uint32_t mode;
        uint32_t expected;  // where the next read starts
    } cases[] = {
        {1500, 0, 1500},
        {static_cast<uint32_t>(-100), 2, 2900},
        {static_cast<uint32_t>(-2900), 1, 10},  // after the 10 bytes read below, from 2900 + 10 - 2900
        {0, 0, 0},
    };
    uint32_t afterRead = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(File_SetPointer(c.position, c.mode), 0);
        uint8_t piece[10];
        ASSERT_EQ(File_Read(piece, sizeof piece), 0);
        EXPECT_EQ(std::vector<uint8_t>(piece, piece + 10),
                  std::vector<uint8_t>(content.begin() + c.expected, content.begin() + c.expected + 10));
        // Each 10-byte read moves the phone's position to expected + 10, 1510 after the first
        // case; the mode-1 case starts from the 2910 left by the mode-2 case.
        afterRead = c.expected + 10;
        EXPECT_EQ(phone().filePosition(), afterRead);
    }
    // 3001 is one past the 3000-byte end; a position of exactly 3000 is not tried.
    EXPECT_EQ(File_SetPointer(3001, 0), -1) << "past the end";
    EXPECT_EQ(File_SetPointer(0, 3), -1) << "no such mode";
    EXPECT_EQ(File_Close(), 0);
}

// XYZ at 4 replaces e and f and adds one byte, taking the file from 6 to 7 bytes.
TEST_F(FsRoundTripTest, WritingAtAPositionOverwritesAndGrows) {
    WriteFile("/a/grow", Text("abcdef"));
    ASSERT_EQ(File_Create("/a/grow", 0), 0);
    ASSERT_EQ(File_SetPointer(4, 0), 0);
    ASSERT_EQ(File_Write("XYZ", 3), 0);
    ASSERT_EQ(File_Close(), 0);
    EXPECT_EQ(storage().fileContent("/a/grow"), Text("abcdXYZ"));
}

// A directory holding a file cannot be removed, and deleting a file or directory that is already
// gone returns -1.
TEST_F(FsRoundTripTest, DirectoriesAreMadeAndRemoved) {
    EXPECT_EQ(File_CreateDir("/c/music", 0), 0);
    EXPECT_TRUE(storage().isDirectory("/c/music"));
    WriteFile("/c/music/song.mp3", Pattern(5));
    EXPECT_EQ(File_DeleteDir("/c/music"), -1) << "not empty";
    EXPECT_EQ(File_Delete("/c/music/song.mp3"), 0);
    EXPECT_FALSE(storage().isFile("/c/music/song.mp3"));
    EXPECT_EQ(File_Delete("/c/music/song.mp3"), -1) << "gone already";
    EXPECT_EQ(File_DeleteDir("/c/music"), 0);
    EXPECT_FALSE(storage().isDirectory("/c/music"));
    EXPECT_EQ(File_DeleteDir("/c/music"), -1);
}

// Files go straight into storage with attribute i; each listed record carries the content length
// in tailLong (i bytes), the attribute in tailWordB and 0 in tailWordA. File_List walks the
// selection made by the File_CountEx just before it and returns 260, the name length of a 268-byte
// entry.
TEST_F(FsRoundTripTest, FilesAreCountedAndListed) {
    for (int n : {1, 300}) {
        SCOPED_TRACE(n);
        for (int i = 0; i < n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/a/list%d/f%03d.txt", n, i);
            ASSERT_TRUE(storage().putFile(name, Pattern(static_cast<size_t>(i)), static_cast<uint16_t>(i)));
        }
        const std::string pattern = "/a/list" + std::to_string(n) + "/*.txt";
        // Run for 1 and for 300 files, so the larger listing spans many batches.
        ASSERT_EQ(File_CountEx(pattern.c_str()), n);
        std::vector<FileListRecord> records(static_cast<size_t>(n));
        ASSERT_EQ(File_List(records.data(), static_cast<uint32_t>(n)), 260);
        for (int i = 0; i < n; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/a/list%d/f%03d.txt", n, i);
            EXPECT_STREQ(records[static_cast<size_t>(i)].name, name);
            EXPECT_EQ(records[static_cast<size_t>(i)].tailLong, static_cast<uint32_t>(i));
            EXPECT_EQ(records[static_cast<size_t>(i)].tailWordB, i);
            EXPECT_EQ(records[static_cast<size_t>(i)].tailWordA, 0);
        }
    }
    // A search that matches nothing returns -1, not 0.
    EXPECT_EQ(File_CountEx("/a/none/*"), -1) << "a search that finds nothing";
}

// File_Count selects files and directories alike; an empty phone counts as -1.
TEST_F(FsRoundTripTest, CountWithoutPatternSelectsEveryEntry) {
    EXPECT_EQ(File_Count(), -1) << "an empty phone";
    ASSERT_TRUE(storage().putFile("/a/one", Text("1")));
    ASSERT_EQ(File_Count(), 1);
    // The 0x0002 given here comes back ORed with the directory bit 0x0010 as 0x0012.
    ASSERT_EQ(File_CreateDir("/c/dir", 0x0002), 0);
    ASSERT_EQ(File_Count(), 2);
    FileListRecord records[2];
    ASSERT_EQ(File_List(records, 2), 260);
    EXPECT_STREQ(records[0].name, "/a/one");
    EXPECT_EQ(records[0].tailLong, 1u);
    EXPECT_STREQ(records[1].name, "/c/dir");
    EXPECT_EQ(records[1].tailWordB, 0x0012) << "the directory attribute with the given ones";
}

// The default storage has a 16 MiB /a/ volume and a 256 MiB /c/ one; free space drops by exactly
// the bytes written and comes back on delete.
TEST_F(FsRoundTripTest, FreeSpaceShrinksAsFilesAreWritten) {
    const int32_t before = File_GetFreeSpace("/a/");
    ASSERT_EQ(before, 16 * 1024 * 1024);
    WriteFile("/a/big", Pattern(5000));
    EXPECT_EQ(File_GetFreeSpace("/a/"), before - 5000);
    EXPECT_EQ(File_GetFreeSpace("/c/"), 256 * 1024 * 1024) << "the other volume";
    // File_VolInfo writes the volume name into the buffer and returns that volume's free space.
    char volume[512];
    EXPECT_EQ(File_VolInfo(volume), before - 5000);
    EXPECT_STREQ(volume, "/a/");
    EXPECT_EQ(File_Delete("/a/big"), 0);
    EXPECT_EQ(File_GetFreeSpace("/a/"), before);
    EXPECT_EQ(File_GetFreeSpace("/x/"), -1) << "no such volume";
}

TEST_F(FsRoundTripTest, WriteFailsWhenTheVolumeIsFull) {
    // A single 2048-byte volume: exactly 2048 bytes fill it, the next byte is refused, and the
    // file keeps its 2048.
    phone().setStorage(std::make_shared<PhoneStorage>(std::vector<PhoneVolume>{{"/a/", 2048}}));
    ASSERT_EQ(File_Create("/a/fill", 0), 0);
    EXPECT_EQ(File_Write(Pattern(2048).data(), 2048), 0);
    EXPECT_EQ(File_GetFreeSpace("/a/"), -1) << "a full volume reports 0, which reads as failure";
    EXPECT_EQ(File_Write("x", 1), -1);
    EXPECT_EQ(File_Close(), 0);
    EXPECT_EQ(phone().storage()->fileSize("/a/fill"), 2048u);
}

// The open file can't be deleted; a refused File_Create leaves openFileCount at 0, so a failed
// open needs no File_Close.
TEST_F(FsRoundTripTest, OneFileOpenAtATime) {
    ASSERT_EQ(File_Create("/a/first", 0), 0);
    EXPECT_EQ(phone().openFile(), "/a/first");
    EXPECT_EQ(File_Delete("/a/first"), -1) << "the phone keeps the open file";
    EXPECT_EQ(File_Close(), 0);
    EXPECT_EQ(phone().openFile(), std::nullopt);
    EXPECT_EQ(File_Create("/a/", 0), -1) << "the phone refuses a volume as a file";
    EXPECT_EQ(libState.openFileCount, 0u);
}

// Seem_Write takes offset and length before the data; Seem_Read with a length of 0 returns the
// whole record and its size, 300 here.
TEST_F(FsRoundTripTest, SeemsAreWrittenAndReadBack) {
    const std::vector<uint8_t> record = Pattern(300, 3);
    ASSERT_EQ(Seem_Write(0x0105, 1, 0, 300, record.data()), 0);
    std::vector<uint8_t> back(300);
    EXPECT_EQ(Seem_Read(0x0105, 1, 0, 0, back.data()), 300);
    EXPECT_EQ(back, record);
    // 4 bytes at 298 run 2 past the 300-byte end, so the record grows to 302.
    ASSERT_EQ(Seem_Write(0x0105, 1, 298, 4, "WXYZ"), 0);
    uint8_t piece[6] = {};
    EXPECT_EQ(Seem_Read(0x0105, 1, 296, 6, piece), 6);
    EXPECT_EQ(std::vector<uint8_t>(piece, piece + 6), Concat({{record[296], record[297]}, Text("WXYZ")}));
    EXPECT_EQ(phone().storage()->seem(0x0105, 1)->size(), 302u);
    EXPECT_EQ(Seem_Read(0x0105, 2, 0, 0, back.data()), -1) << "a record never written";
}

// The folder name carries the process id so concurrent runs don't share it; it is removed before
// and after the test.
TEST_F(FsRoundTripTest, FolderStorageSurvivesANewPhone) {
    const auto folder = std::filesystem::path(::testing::TempDir()) /
                        ("corvane-phone-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    phone().setStorage(std::make_shared<PhoneStorage>(folder));
    const std::vector<uint8_t> content = Pattern(2500, 9);
    WriteFile("/a/mobile/audio/ring.mp3", content);
    ASSERT_EQ(File_CreateDir("/c/empty", 0x0001), 0);
    // Writing 3 bytes at offset 4 of a new record zero-fills the first 4, as the reopened storage
    // shows.
    ASSERT_EQ(Seem_Write(0x0032, 2, 4, 3, "abc"), 0);

    // A fresh PhoneStorage on the same folder must find everything again, so the state lives on
    // disk and not only in the first object.
    auto again = std::make_shared<PhoneStorage>(folder);
    EXPECT_EQ(again->fileContent("/a/mobile/audio/ring.mp3"), content);
    EXPECT_TRUE(again->isDirectory("/c/empty"));
    EXPECT_EQ(again->seem(0x0032, 2), Concat({{0, 0, 0, 0}, Text("abc")}));
    auto entries = again->entries();
    ASSERT_EQ(entries.size(), 4u);  // /a/mobile, /a/mobile/audio, the file, /c/empty
    EXPECT_EQ(entries[3].path, "/c/empty");
    // 0x0001 plus the directory bit gives 0x0011; /c/empty comes last among the four entries.
    EXPECT_EQ(entries[3].attributes, 0x0011);
    // On disk the volume letter becomes the top folder, and a seem becomes
    // seems/<id>_<record>.seem with four digits each.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "a" / "mobile" / "audio" / "ring.mp3"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "seems" / "0032_0002.seem"));
    std::filesystem::remove_all(folder);
}

}  // namespace
