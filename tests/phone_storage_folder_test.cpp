// The virtual phone's folder comes from anywhere: an entry it cannot serve
// safely is named before it starts, a link made while it runs is never
// written through, and its free space never wraps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "phone/phone_storage.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a folder under the test temp directory named by process id and test name, and a
// sibling directory with "-outside" appended that holds a file "secret" reading "kept"; links
// planted in the folder point there, so any write through them would show outside.
class PhoneFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::path(::testing::TempDir()) /
                 ("corvane-phone-folder-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first lets SetUp run again inside a test, as the case table does, and start
        // each time from the bare a/mobile and seems tree.
        fs::remove_all(folder);
        fs::create_directories(folder / "a" / "mobile");
        fs::create_directories(folder / "seems");
        outside = folder.string() + "-outside";
        fs::remove_all(outside);
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << "kept";
    }
    void TearDown() override {
        fs::remove_all(folder);
        fs::remove_all(outside);
    }
    // Extending an empty file with resize_file gives it its size without writing its bytes, so a
    // 65537-byte record is quick to make.
    static void Sparse(const fs::path& path, uintmax_t size) {
        std::ofstream(path).close();
        fs::resize_file(path, size);
    }
    // One volume, /a/, of 4096 bytes: a 4097-byte file under a/ is one byte over it, and 5000
    // bytes fill it past its size.
    const std::vector<PhoneVolume> volumes{{"/a/", 4096}};
    fs::path folder, outside;
};

TEST_F(PhoneFolderTest, AnEntryItCannotServeIsNamedBeforeItStarts) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&, const fs::path&)> make;  // the entry
        const char* said;
    };
    const Case cases[] = {
        {"link to /dev/zero", [](auto& f, auto&) { fs::create_symlink("/dev/zero", f / "a/mobile/zero"); return f / "a/mobile/zero"; }, "a link"},
        {"folder link out", [](auto& f, auto& o) { fs::create_directory_symlink(o, f / "a/out"); return f / "a/out"; }, "a link"},
        {"FIFO", [](auto& f, auto&) { mkfifo((f / "a/mobile/pipe").c_str(), 0600); return f / "a/mobile/pipe"; }, "not a regular file"},
        {"file larger than its volume", [](auto& f, auto&) { Sparse(f / "a/big.bin", 4097); return f / "a/big.bin"; }, "larger than 4096"},
        {"seem record past 16-bit offsets", [](auto& f, auto&) { Sparse(f / "seems/0001_0001.seem", 0x10001); return f / "seems/0001_0001.seem"; }, "larger than 65536"},
        {"attributes file as a link", [](auto& f, auto& o) { fs::create_symlink(o / "secret", f / "attributes"); return f / "attributes"; }, "a link"},
    };
    EXPECT_EQ(PhoneStorage::FolderFault(folder, volumes), std::nullopt) << "a clean folder is served";
    for (const Case& c : cases) {
        // Rebuilding the folder drops the previous case's entry, so each fault can only come from
        // this case's own entry.
        SetUp();
        const fs::path entry = c.make(folder, outside);
        const auto fault = PhoneStorage::FolderFault(folder, volumes);
        ASSERT_TRUE(fault.has_value()) << c.name;
        // The fault must name the entry's full path and say why, e.g. "larger than 65536" for the
        // 0x10001-byte (65537) seem record.
        EXPECT_NE(fault->find(entry.string()), std::string::npos) << c.name << ": " << *fault;
        EXPECT_NE(fault->find(c.said), std::string::npos) << c.name << ": " << *fault;
    }
}

// The storage is made from a clean folder, so the links below appear only after it started;
// putFile and makeDirectory must refuse both a link as the file itself and a link on the directory
// path.
TEST_F(PhoneFolderTest, ALinkMadeWhileItRunsIsNeverWrittenThrough) {
    PhoneStorage storage(folder, volumes);
    fs::create_symlink(outside / "secret", folder / "a" / "mobile" / "x.txt");
    fs::create_directory_symlink(outside, folder / "a" / "out");
    EXPECT_FALSE(storage.putFile("/a/mobile/x.txt", {'n', 'e', 'w'}));
    EXPECT_FALSE(storage.putFile("/a/out/planted.txt", {'n', 'e', 'w'}));
    EXPECT_FALSE(storage.makeDirectory("/a/out/made"));
    std::ifstream in(outside / "secret");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    EXPECT_FALSE(fs::exists(outside / "planted.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
}

// The volume holds 5000 bytes against a size of 4096; unsigned 4096 - 5000 would wrap to a huge
// value, where freeSpace must report 0.
TEST_F(PhoneFolderTest, FreeSpaceIsZeroNotAWrapWhenAVolumeHoldsMoreThanItsSize) {
    std::ofstream(folder / "a" / "full.bin") << std::string(5000, 'x');
    PhoneStorage storage(folder, volumes);  // 5000 bytes on a 4096-byte volume
    EXPECT_EQ(storage.freeSpace("/a/"), 0u);
}

}  // namespace
