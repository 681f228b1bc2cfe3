// serve: the phone in a web browser (see serve/).
#include <memory>

#include "commands.h"
#include "serve/serve_run.h"

void AddServeCommand(CLI::App& app, const GlobalOptions& global) {
    // Bundles the server options with this command's own --virtual flag, so one shared_ptr carries
    // both to the callback.
    struct Options {
        ServeOptions serve;
        bool virtualPhone = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* command = AddCommand(app, "serve", "Show the phone in a web browser on this computer (127.0.0.1 and ::1 only)");
    command->add_flag("--virtual", options->virtualPhone, "Use the virtual phone (as the tool's own --virtual)");
    // capture_default_str shows the port's starting value in the help text.
    command->add_option("--port", options->serve.port, "The port to listen on (0: any free one)")->capture_default_str();
    command->add_flag("--open", options->serve.open, "Open the page in the default browser");
    command->add_flag("--no-token", options->serve.noToken,
                      "Serve without the one-time token and session cookie (any local program may use the page)");
    command->add_option("--map", options->serve.seemMap,
                        "The seem editor's seem map: a file, or the name of a map found (default: every map found)");
    command->callback([&global, options] {
        // A copy is changed, not the shared global options; either the tool-wide --virtual or
        // serve's own flag turns on the virtual phone.
        GlobalOptions chosen = global;
        chosen.virtualPhone = chosen.virtualPhone || options->virtualPhone;
        Serve_Run(chosen, options->serve);
    });
}
