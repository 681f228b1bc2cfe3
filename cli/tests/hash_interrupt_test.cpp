// Ctrl-C while a local file is read only to hash it (--checksum, --verify, the
// kept bytes of --resume): the reading stops between two blocks with the
// interrupt's error, and the files read are left as they were.
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "exit_status.h"
#include "interrupt.h"
#include "transfers/file_copy.h"
#include "transfers/partial_copy.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* REMOTE = "/a/large.bin";
constexpr size_t SIZE = 3 * 64 * 1024 + 5;  // more than one block of every reader

// A cancel (as the web page's button, or Ctrl-C) pending for the life of one case.
class Cancelled {
public:
    Cancelled() { Interrupt_Cancel(); }
    ~Cancelled() { Interrupt_ClearCancel(); }
};

// The kept bytes of an interrupted get and their note, as the tool leaves them.
PartialCopy KeptBytes(const fs::path& folder) {
    const PartialCopy partial = Partial_For(folder / "copy.bin");
    const std::string bytes(SIZE - 100, 'k');
    WriteFile(partial.bytes, bytes);
    Partial_Note(partial, REMOTE, SIZE, static_cast<uint32_t>(bytes.size()), *Copy_HashLocal(partial.bytes.string()));
    return partial;
}

TEST(HashInterrupt, EveryLocalReaderStopsAndLeavesItsFiles) {
    const fs::path folder = fs::temp_directory_path() / ("corvane-hash-interrupt-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const PartialCopy partial = KeptBytes(folder);
    const std::string kept = ReadFile(partial.bytes), note = ReadFile(partial.note);
    WriteFile(folder / "local.bin", std::string(SIZE, 'l'));

    struct Reader {
        const char* name;
        std::function<void()> read;
    };
    const Reader readers[] = {
        {"the local hash of --checksum and --verify", [&] { Copy_HashLocal((folder / "local.bin").string()); }},
        {"the kept bytes of --resume",
         [&] {
             Partial_Take(partial, REMOTE, SIZE, [](uint32_t, const std::vector<uint8_t>&) { return true; },
                          [](const uint8_t*, size_t) {});
         }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        // Without a request the reading goes through ...
        EXPECT_NO_THROW(reader.read());
        // ... and with one it stops with the interrupt's status.
        Cancelled cancelled;
        try {
            reader.read();
            ADD_FAILURE() << "the reading did not stop";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.status, ExitStatus::Interrupted) << error.what();
        }
    }
    EXPECT_EQ(ReadFile(partial.bytes), kept);
    EXPECT_EQ(ReadFile(partial.note), note);
    EXPECT_EQ(ReadFile(folder / "local.bin"), std::string(SIZE, 'l'));
    fs::remove_all(folder);
}

}  // namespace
