/*
 * Replays a USB capture against the virtual library. It reads the capture's P2K exchanges and
 * points the virtual library at the capture and at a temporary report file through environment
 * variables. It then either sends each recorded command itself or runs the tool again on the given
 * command. Afterwards it prints the library's report to stderr and fails first when the report
 * says the library diverged, then when the command failed.
 */
#include "replay.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/core.h>

#include "capture_reader/p2k_exchanges.h"
#include "replay/replay_process.h"
#include "capture_reader/usb_capture.h"
#include "exit_status.h"

namespace {

constexpr const char* REPLAY_VARIABLE = "CORVANE_VIRTUAL_REPLAY";
constexpr const char* REPORT_VARIABLE = "CORVANE_VIRTUAL_REPLAY_REPORT";
constexpr const char* DIVERGED_MARK = "diverged at ";
// Left unchanged by an acknowledgement without data.
constexpr uint32_t NO_REPLY_LENGTH = UINT32_MAX;

std::vector<capture::P2kExchange> ReadExchanges(const std::string& path) {
    std::vector<capture::UsbRecord> records;
    std::string error;
    // A capture that cannot be read ends the replay with status PhoneFailed before any environment
    // is set.
    if (!capture::ReadUsbCapture(path, records, error)) throw ToolError(ExitStatus::PhoneFailed, "replay: " + error);
    return capture::FindP2kExchanges(records);
}

// A file for the virtual library's report, removed when the replay ends.
class ReportFile {
public:
    ReportFile() {
        path = ReplayProcess_TemporaryFile();
        if (path.empty()) throw ToolError(ExitStatus::PhoneFailed, "replay: cannot make a temporary file");
    }
    // The report is removed on every way out of Replay_Run, including the throws after it is read.
    ~ReportFile() { std::remove(path.c_str()); }
    std::string read() const {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path;
};

// The virtual library, in this process or a child, answers from the capture.
void PointLibraryAt(const std::string& capture, const ReportFile& report) {
    // Made absolute so the path does not depend on the working directory of whatever reads the
    // variable.
    const std::string absolute = std::filesystem::absolute(capture).string();
    ReplayProcess_SetEnvironment(REPLAY_VARIABLE, absolute);
    ReplayProcess_SetEnvironment(REPORT_VARIABLE, report.path);
}

// The tool itself, run on the command with --virtual (and the global options
// that still apply); its exit status.
int RunToolCommand(const GlobalOptions& global, const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"--virtual", "--wait", fmt::format("{}", global.waitSeconds)};
    if (!global.library.empty()) arguments.insert(arguments.end(), {"--library", global.library});
    arguments.insert(arguments.end(), command.begin(), command.end());
    const int status = ReplayProcess_RunSelf(arguments);
    // A negative status means the tool could not be run at all. Any other value is its exit
    // status, which Replay_Run turns into its own failure.
    if (status < 0) throw ToolError(ExitStatus::PhoneFailed, "replay: cannot run the tool again");
    return status;
}

// Sends the capture's commands one by one and prints each with the answer.
void SendRecordedCommands(const GlobalOptions& global, const std::vector<capture::P2kExchange>& exchanges) {
    GlobalOptions options = global;
    // Only this copy is changed, so the caller's options stay as they were given.
    options.virtualPhone = true;
    const CorvaneLibrary& library = ConnectPhone(options);
    std::vector<uint8_t> reply(CORVANE_MAX_REPLY_DATA);
    size_t number = 0;
    for (const capture::P2kExchange& exchange : exchanges) {
        ++number;
        fmt::print("command {} (frame {}): {}\n", number, exchange.frame,
                   capture::DescribeCommand(exchange.command, exchange.payload));
        // The sentinel stays in place when the library writes no length, which tells an
        // acknowledgement without data from a reply of 0 bytes.
        uint32_t length = NO_REPLY_LENGTH;
        const int32_t result = library.P2K_SendCMD(exchange.command, exchange.payload.data(),
                                                   static_cast<uint32_t>(exchange.payload.size()), reply.data(), &length);
        if (result != 0) {
            fmt::print("  result {}\n", result);
        } else if (length == NO_REPLY_LENGTH) {
            fmt::print("  result 0, acknowledged without data\n");
        } else {
            // The copy is bounded by the buffer size, while the printed count is the length as the
            // library gave it.
            const std::vector<uint8_t> data(reply.begin(), reply.begin() + std::min<size_t>(length, reply.size()));
            fmt::print("  result 0, {} data bytes{}\n", length,
                       data.empty() ? "" : ": " + capture::DescribeCommand(0, data).substr(sizeof "command 0x000: " - 1));
        }
        std::fflush(stdout);
    }
}

}  // namespace

void Replay_Run(const GlobalOptions& global, const ReplayOptions& options) {
    const std::vector<capture::P2kExchange> exchanges = ReadExchanges(options.capture);
    ReportFile report;
    PointLibraryAt(options.capture, report);
    int status = 0;
    if (options.command.empty()) {
        SendRecordedCommands(global, exchanges);
    } else {
        status = RunToolCommand(global, options.command);
    }
    const std::string text = report.read();
    // stdout is flushed first so the commands' lines come out before the report on stderr.
    std::fflush(stdout);
    fmt::print(stderr, "replay: {}", text.empty() ? "the library made no request\n" : text);
    // Checked before the command's status, so a divergence is reported even when the command also
    // failed.
    if (text.find(DIVERGED_MARK) != std::string::npos)
        throw ToolError(ExitStatus::PhoneFailed, "replay: the library diverged from the capture");
    if (status != 0) throw ToolError(static_cast<ExitStatus>(status), "replay: the command failed");
}
