// messages export: the text messages through the phone's modem mode.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "modem/message_formats.h"
#include "modem/message_list.h"
#include "modem/modem_session.h"

namespace {

struct ExportOptions {
    std::string file = "-";
    std::string format;
};

void RunExport(const GlobalOptions& global, const ExportOptions& options) {
    // Standard output defaults to JSON and a file name picks its own format; --format overrides
    // both, and an unknown word throws InputError before the phone is touched.
    MessageFormat format = options.file == "-" ? MessageFormat::Json : MessageFormat_OfFile(options.file);
    if (!options.format.empty() && !MessageFormat_Parse(options.format, format))
        throw InputError("--format takes json, csv or mbox");
    std::vector<Message> messages;
    // The messages read in the session are passed through Messages_Join before anything is
    // written.
    ModemSession_Run(global, "reading the messages",
                     [&](AtChannel& at) { messages = Messages_Join(Messages_Read(at)); });
    // Written after the modem session returns, as in contacts export.
    ModemSession_WriteFile(options.file, Messages_Write(messages, format), "messages export");
    size_t undecoded = 0;
    // A message counts as undecoded when it holds no `sms` value.
    for (const auto& m : messages) undecoded += m.sms ? 0 : 1;
    if (options.file != "-") fmt::print("{} messages written to {}\n", messages.size(), options.file);
    // The warning goes to stderr so that with "-" standard output holds nothing but the export.
    if (undecoded != 0)
        fmt::print(stderr, "{} messages could not be decoded; their PDUs are kept in the file as they are\n", undecoded);
}

}  // namespace

void AddMessagesCommands(CLI::App& app, const GlobalOptions& global) {
    CLI::App* messages = AddCommand(app, "messages", "Export the text messages (through the phone's modem mode)");
    // A bare `messages` with no subcommand is a usage error.
    messages->require_subcommand(1);
    auto options = std::make_shared<ExportOptions>();
    CLI::App* exportCommand = AddCommand(*messages, "export", "Write every stored message to FILE (standard output: -)");
    exportCommand->add_option("FILE", options->file, "File to write (- for standard output, the default)");
    exportCommand->add_option("--format", options->format, "json, csv or mbox (default: from FILE's name, else json)");
    exportCommand->callback([&global, options] { RunExport(global, *options); });
}
