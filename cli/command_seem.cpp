// seem read SEEM RECORD [OFFSET SIZE] [-o FILE] [--json]
// seem write SEEM RECORD OFFSET (FILE | --hex HEX) [--no-backup] [--dry-run]
// (seem backup, restore and diff: command_seem_backup.cpp; seem maps, show and
// set: command_seem_map.cpp)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "backup/seem_records.h"
#include "backup/seem_safe_write.h"
#include "local_disk.h"
#include "exit_status.h"
#include "hex_dump.h"
#include "json_output.h"
#include "numbers.h"
#include "seem_address.h"

namespace {

constexpr uint32_t SEEM_FIELD_MAX = 0xFFFF;  // offsets and sizes go out as 16 bits
constexpr uint32_t SEEM_WRITE_MAX = 10000;   // the library cuts longer writes silently
// Room for whatever one reply can bring, whatever SIZE asked for.
constexpr size_t SEEM_READ_AREA = 10000;

// `words` holds the address as one SSSS_RRRR word or two words, then optionally OFFSET and SIZE.
struct ReadOptions {
    std::vector<std::string> words;
    std::string output;
    bool json = false;
};

struct WriteOptions {
    std::vector<std::string> words;
    std::string hex;
    bool noBackup = false;
    bool dryRun = false;
};

// Never returns: it throws a usage error, so callers need no return after it.
[[noreturn]] void Usage(const std::string& message) { throw ToolError(ExitStatus::Usage, message); }

// The bytes to write: a regular file (the link the user named is followed),
// no more than a record holds; /dev/zero or a FIFO is refused, not read.
std::vector<uint8_t> ReadLocalFile(const std::string& path) {
    // A null stream with errno EINVAL is reported as "not a regular file"; any other errno is
    // shown through strerror.
    std::FILE* in = LocalDisk_OpenRegular(path, true);
    if (in == nullptr)
        throw InputError(fmt::format("seem write: cannot read {}: {}", path,
                                     errno == EINVAL ? "not a regular file" : std::strerror(errno)));
    // One byte more than a record can hold is read, so a too-long file shows up as a read of that
    // extra byte without reading all of it.
    std::vector<uint8_t> bytes(SEEM_RECORD_MAX_BYTES + 1);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    // The error flag is taken before fclose, which ends the stream.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem write: cannot read {}", path));
    if (bytes.size() > SEEM_RECORD_MAX_BYTES)
        throw InputError(fmt::format("seem write: {} is longer than a record can be ({} bytes); nothing written", path,
                                     SEEM_RECORD_MAX_BYTES));
    return bytes;
}

void WriteLocalFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    bool written = out != nullptr && std::fwrite(data, 1, size, out) == size;
    // fclose is checked too, since buffered bytes can fail to reach the disk only on close.
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    if (!written) throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem read: cannot write {}", path));
}

// Options come by value because Seem_TakeAddress takes the address words out of `words`, leaving
// only the offset and size.
void RunRead(const GlobalOptions& global, ReadOptions options) {
    const SeemAddress address = Seem_TakeAddress(options.words);
    uint32_t offset = 0;
    uint32_t size = 0;  // with offset 0: the whole record
    // Two words left are OFFSET and SIZE, and none means the whole record; one word would be an
    // offset with no size, so it is refused.
    if (options.words.size() == 2) {
        offset = ParseNumber(options.words[0], "offset", SEEM_FIELD_MAX);
        size = ParseNumber(options.words[1], "size", SEEM_FIELD_MAX);
    } else if (!options.words.empty()) {
        Usage("seem read: give both OFFSET and SIZE, or neither");
    }

    const CorvaneLibrary& library = ConnectPhone(global);
    // At least SEEM_READ_AREA bytes, more only when SIZE asks for more. Size 0x2000 gets 10000
    // bytes; size 0xFFFF gets 65535.
    std::vector<uint8_t> data(std::max<size_t>(SEEM_READ_AREA, size));
    const int32_t count = library.Seem_Read(address.seem, address.record, offset, size, data.data());
    if (count < 0)
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("seem read: Seem_Read failed on seem {}", Seem_Name(address)));
    // A count larger than the buffer is clamped so the dump and the file stay inside `data`.
    const size_t got = std::min<size_t>(static_cast<size_t>(count), data.size());

    // The file is written first. With --json, JSON is still printed; the hex dump appears only
    // when neither -o nor --json was given.
    if (!options.output.empty()) WriteLocalFile(options.output, data.data(), got);
    if (options.json) {
        PrintJson({{"seem", address.seem},
                   {"record", address.record},
                   {"name", Seem_Name(address)},
                   {"offset", offset},
                   {"length", got},
                   {"data", HexString(data.data(), got)}});
    } else if (options.output.empty()) {
        fmt::print("seem {} offset {}: {} bytes\n{}", Seem_Name(address), offset, got, HexDump(data.data(), got));
    } else {
        fmt::print("seem {} offset {}: {} bytes written to {}\n", Seem_Name(address), offset, got, options.output);
    }
}

void RunWrite(const GlobalOptions& global, WriteOptions options) {
    const SeemAddress address = Seem_TakeAddress(options.words);
    const bool fromHex = !options.hex.empty();
    // After the address, --hex leaves just OFFSET and otherwise OFFSET and FILE. Giving both FILE
    // and --hex leaves two words with `fromHex` set, which is refused.
    if (options.words.size() != (fromHex ? 1u : 2u))
        Usage("seem write: give OFFSET and then FILE, or OFFSET and --hex HEX");
    const uint32_t offset = ParseNumber(options.words[0], "offset", SEEM_FIELD_MAX);
    const std::vector<uint8_t> data = fromHex ? ParseHexBytes(options.hex, "--hex") : ReadLocalFile(options.words[1]);
    // An empty file or an empty --hex has nothing to write and is refused before connecting.
    if (data.empty()) Usage("seem write: no bytes to write");
    if (data.size() > SEEM_WRITE_MAX) Usage(fmt::format("seem write: {} bytes; a seem write takes at most {}", data.size(), SEEM_WRITE_MAX));

    // The last byte written must sit at an offset a 16-bit field can name. Offset 0xFFF0 (65520)
    // with 16 bytes reaches 65536 and passes; with 20 bytes it reaches 65540 and is refused.
    if (offset + data.size() > SEEM_FIELD_MAX + 1)
        Usage(fmt::format("seem write: offset {} and {} bytes reach past the last offset a seem write can name ({})",
                          offset, data.size(), SEEM_FIELD_MAX));

    // The backup is on unless --no-backup is given; the dry run goes to SeemSafeWrite_Run along
    // with it.
    SeemSafeWrite request{address, offset, data, !options.noBackup, options.dryRun};
    SeemSafeWrite_Run(ConnectPhone(global), request);
}

}  // namespace

void AddSeemCommands(CLI::App& app, const GlobalOptions& global) {
    CLI::App* seem = AddCommand(app, "seem", "Read, write, back up, restore or compare seem records, or their named fields (numbers: 50, 0x32, or 0032_0001)");
    // `seem` alone is a usage error; one subcommand must follow.
    seem->require_subcommand(1);

    auto read = std::make_shared<ReadOptions>();
    CLI::App* readCommand = AddCommand(*seem, "read", "Read a seem record as a hex dump");
    readCommand->add_option("SEEM RECORD [OFFSET SIZE]", read->words,
                            "Seem and record (or SSSS_RRRR), then optionally offset and size (none: the whole record)")
        ->required()
        ->expected(1, 4);
    readCommand->add_option("-o", read->output, "Write the raw bytes to FILE");
    readCommand->add_flag("--json", read->json, "Print JSON: seem, record, name, offset, length, data (hex)");
    readCommand->callback([&global, read] { RunRead(global, *read); });

    auto write = std::make_shared<WriteOptions>();
    CLI::App* writeCommand = AddCommand(*seem, "write", "Write bytes to a seem record");
    writeCommand->add_option("SEEM RECORD OFFSET [FILE]", write->words,
                             "Seem and record (or SSSS_RRRR), the offset, and the file whose bytes to write")
        ->required()
        ->expected(2, 4);
    writeCommand->add_option("--hex", write->hex, "The bytes to write, in hex (\"0102ff\")");
    writeCommand->add_flag("--no-backup", write->noBackup,
                           "Do not save the record's previous bytes (they are still read, and written back when "
                           "the write does not verify)");
    writeCommand->add_flag("--dry-run", write->dryRun, "Show the bytes that would change; write nothing");
    writeCommand->footer(
        "The record's current bytes are saved under $XDG_DATA_HOME/corvane/seem-backups/ (default\n"
        "~/.local/share/corvane/seem-backups/), one folder per write, before the write; the record is then\n"
        "read back and compared. When it does not hold what was written, the previous bytes are written\n"
        "back and verified, and the tool exits 1 saying so.\n"
        "Example: corvane seem write 0032_0001 4 --hex 0011 --dry-run");

    // The backup and map subcommands are registered on the same `seem` command.
    AddSeemBackupCommands(*seem, global);
    AddSeemMapCommands(*seem, global);
    writeCommand->callback([&global, write] { RunWrite(global, *write); });
}
