// replay CAPTURE [COMMAND...]: the virtual phone answers from a USB capture.
#include <memory>

#include "replay/replay.h"
#include "commands.h"

void AddReplayCommand(CLI::App& app, const GlobalOptions& global) {
    auto options = std::make_shared<ReplayOptions>();
    CLI::App* command = AddCommand(app, "replay",
                                   "Replay a USB capture: the virtual phone answers from it (a command of this "
                                   "tool, or the capture's own commands)");
    command->add_option("CAPTURE", options->capture, "The capture (pcapng or pcap, usbmon link type)")->required();
    // Everything after the capture is the command to run, options included.
    command->prefix_command();
    command->callback([&global, options, command] {
        options->command = command->remaining();
        Replay_Run(global, *options);
    });
}
