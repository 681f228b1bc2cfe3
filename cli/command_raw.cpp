// cmd CODE [HEX]: one raw command transaction through P2K_SendCMD.
#include <memory>
#include <vector>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "hex_dump.h"
#include "numbers.h"

namespace {

// ParseNumber refuses any code above this maximum, so "0x1000" fails before connecting.
constexpr uint32_t COMMAND_CODE_MAX = 0x0FFF;  // the command head carries 12 bits
// Left unchanged by an acknowledgement without data.
constexpr uint32_t NO_REPLY_LENGTH = UINT32_MAX;

struct RawOptions {
    std::string code;
    std::string payload;
};

void RunRaw(const GlobalOptions& global, const RawOptions& options) {
    const uint32_t code = ParseNumber(options.code, "CODE", COMMAND_CODE_MAX);
    const std::vector<uint8_t> payload = ParseHexBytes(options.payload, "HEX");
    // An oversized payload is a usage error, caught before the phone is opened.
    if (payload.size() > CORVANE_MAX_PAYLOAD)
        throw ToolError(ExitStatus::Usage, fmt::format("cmd: at most {} payload bytes", CORVANE_MAX_PAYLOAD));

    const CorvaneLibrary& library = ConnectPhone(global);
    std::vector<uint8_t> reply(CORVANE_MAX_REPLY_DATA);
    uint32_t replyLength = NO_REPLY_LENGTH;
    const int32_t result = library.P2K_SendCMD(code, payload.data(), static_cast<uint32_t>(payload.size()),
                                               reply.data(), &replyLength);
    fmt::print("result {}\n", result);
    if (result != 0) {
        // Result 1 gets its own message; any other nonzero result is reported as no good reply.
        const char* what = result == 1 ? "the reply was malformed or answered another command" : "no good reply";
        throw ToolError(ExitStatus::PhoneFailed, fmt::format("cmd: P2K_SendCMD 0x{:04x} failed: {}", code, what));
    }
    if (replyLength == NO_REPLY_LENGTH) {
        fmt::print("acknowledged, no data\n");
        return;
    }
    // A reported length larger than the buffer is clamped, so the dump never reads past `reply`.
    const size_t shown = std::min<size_t>(replyLength, reply.size());
    fmt::print("reply {} bytes\n{}", shown, HexDump(reply.data(), shown));
}

}  // namespace

void AddRawCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<RawOptions>();
    CLI::App* command = AddCommand(app, "cmd", "Send the phone a raw command; print the result and the reply in hex");
    command->add_option("CODE", options->code, "Command code, like 0x0FFE")->required();
    command->add_option("HEX", options->payload, "Payload bytes in hex, like 48656c6c6f");
    command->callback([&global, options] { RunRaw(global, *options); });
}
