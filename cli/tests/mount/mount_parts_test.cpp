// The mount's parts that need neither FUSE nor a phone: the guard around each
// operation, its own -o options, and the local copies of bytes waiting to be
// put back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "mount/mount_log.h"
#include "mount/mount_options.h"
#include "mount/operation_guard.h"
#include "mount/put_back_store.h"

namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in this writable array in place, and the resulting
        // folder name is then copied into path_.
        char name[] = "/tmp/corvane-mount-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    // Removes the folder and everything a test wrote into it, so each test's files end with the
    // test's scope.
    ~TempFolder() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads the whole file in binary mode into a string. A file that cannot be opened gives an empty
// string.
std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- the guard: a fault in an operation is EIO and one line, never the end
// of the mount.
TEST(OperationGuard, AnExceptionIsEioAndOneLineInTheLog) {
    TempFolder folder;
    const std::string log = folder.path() + "/mount.log";
    MountLog_Open(log, false);
    // The std::logic_error's message follows the operation name and path in the log line. The
    // guard returns -EIO instead of letting the exception leave it.
    EXPECT_EQ(OperationGuard("getattr", "/c/x", []() -> int { throw std::logic_error("null name"); }), -EIO);
    // A thrown value that is not a std::exception, with a null path, still gives -EIO. Its line
    // reads "(no path)" and calls the exception of unknown type.
    EXPECT_EQ(OperationGuard("read", nullptr, []() -> int { throw 42; }), -EIO);
    const std::string lines = Contents(log);
    EXPECT_NE(lines.find("getattr /c/x: null name\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("read (no path): an exception of unknown type\n"), std::string::npos) << lines;
    // Exactly two newlines means each failed operation wrote one line and nothing else was logged.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

TEST(OperationGuard, AnAnswerPassesUnchanged) {
    // When nothing is thrown, the guard returns what the operation returned, whether a positive
    // count or a negative errno value.
    EXPECT_EQ(OperationGuard("read", "/c/x", [] { return 17; }), 17);
    EXPECT_EQ(OperationGuard("open", "/c/x", [] { return -ENOENT; }), -ENOENT);
}

// --- the mount's own -o options
struct OptionCase {
    // The -o options as passed in, before the mount takes its own from them.
    std::vector<std::string> given;
    bool accepted;
    // Expected timeouts in seconds. They are not compared when accepted is false.
    double entry, attribute, listing;
    std::string log;
    std::vector<std::string> left;  // for FUSE
};

TEST(MountOptions, TakesItsOwnAndLeavesTheRestForFuse) {
    // A default MountSettings supplies the values expected for any timeout that a case does not
    // set itself.
    const MountSettings standard;
    // Accepted cases check that recognised options are removed and the others keep their order.
    // Refused cases cover a negative number, a non-number, a value that is too large, and empty
    // values for a timeout and for log.
    const OptionCase cases[] = {
        {{"ro", "allow_other"}, true, standard.entrySeconds, standard.attributeSeconds, standard.listingSeconds, "",
         {"ro", "allow_other"}},
        {{"attr_timeout=0", "ro", "entry_timeout=2.5", "listing_timeout=30", "log=/var/log/m.log"}, true, 2.5, 0, 30,
         "/var/log/m.log", {"ro"}},
        {{"listing_timeout=0"}, true, standard.entrySeconds, standard.attributeSeconds, 0, "", {}},
        {{"attr_timeout=-1"}, false, 0, 0, 0, "", {}},
        {{"entry_timeout=soon"}, false, 0, 0, 0, "", {}},
        {{"listing_timeout=1e9"}, false, 0, 0, 0, "", {}},
        {{"attr_timeout="}, false, 0, 0, 0, "", {}},
        {{"log="}, false, 0, 0, 0, "", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> options = c.given;
        std::string error;
        // MountOptions_Take edits the vector in place, removing what it recognises. On a refused
        // option it returns no value and fills error.
        const auto own = MountOptions_Take(&options, &error);
        const std::string shown = ::testing::PrintToString(c.given);
        ASSERT_EQ(own.has_value(), c.accepted) << shown << " " << error;
        // For a refused case only the message is checked; settings and leftover options are not
        // compared.
        if (!own) {
            EXPECT_FALSE(error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(own->settings.entrySeconds, c.entry) << shown;
        EXPECT_EQ(own->settings.attributeSeconds, c.attribute) << shown;
        EXPECT_EQ(own->settings.listingSeconds, c.listing) << shown;
        EXPECT_EQ(own->logFile, c.log) << shown;
        EXPECT_EQ(options, c.left) << shown;
    }
}

// --- bytes waiting to be put back, on the local disk
TEST(PutBackStore, KeepsFilesUntilRemovedAcrossInstances) {
    TempFolder folder;
    // The explicit length of 9 keeps the leading NUL, where a plain literal would stop the string.
    // The NUL and newlines check that the store keeps bytes as binary and not as text lines.
    const std::string bytes("\0\x01zz\n\nend", 9);
    {
        // The store is scoped so it is destroyed before a second instance on the same folder
        // loads, showing saved files outlive the object.
        PutBackStore store(folder.path() + "/state");
        ASSERT_TRUE(store.save({"/c/music/a.mp3", 0x21, {bytes.begin(), bytes.end()}}));
        ASSERT_TRUE(store.save({"/a/b", 0, {}}));
        ASSERT_TRUE(store.save({"/a/b", 1, {'x'}}));  // the later bytes of a path win
    }
    PutBackStore again(folder.path() + "/state");
    auto files = again.load(259);
    // Sorting by path keeps the checks independent of the order in which load returns files.
    std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "/a/b");
    EXPECT_EQ(files[0].attributes, 1);
    EXPECT_EQ(files[0].bytes, std::vector<uint8_t>{'x'});
    EXPECT_EQ(files[1].path, "/c/music/a.mp3");
    EXPECT_EQ(files[1].attributes, 0x21);
    EXPECT_EQ(std::string(files[1].bytes.begin(), files[1].bytes.end()), bytes);
    // After one path is removed, a fresh load returns only the other.
    again.remove("/a/b");
    EXPECT_EQ(again.load(259).size(), 1u);
}

// Each stranger differs from a valid file in one way: no header, a relative path, an overlong
// path, an attributes value of 70000, nothing after the path, or another file name ending. Load
// must skip all of them and still return the file that save wrote.
TEST(PutBackStore, LoadsNothingItDidNotWriteInItsForm) {
    TempFolder folder;
    const std::string state = folder.path() + "/state";
    PutBackStore store(state);
    ASSERT_TRUE(store.save({"/c/good", 0, {'g'}}));
    const std::pair<const char*, std::string> strangers[] = {
        {"1.kept", "not a header\n/c/x\n0\nbytes"},
        {"2.kept", "corvane-put-back 1\nc/relative\n0\nbytes"},
        {"3.kept", "corvane-put-back 1\n/c/" + std::string(300, 'n') + "\n0\nbytes"},
        {"4.kept", "corvane-put-back 1\n/c/x\n70000\nbytes"},
        {"5.kept", "corvane-put-back 1\n/c/x\n"},
        {"6.other", "corvane-put-back 1\n/c/x\n0\nbytes"},
    };
    for (const auto& [name, text] : strangers) std::ofstream(state + "/" + name, std::ios::binary) << text;
    const auto files = store.load(259);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "/c/good");
}

}  // namespace
