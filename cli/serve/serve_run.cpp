#include "serve/serve_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/core.h>

#include "exit_status.h"
#include "interrupt.h"
#include "local_disk.h"
#include "seem_maps/map_lookup.h"
#include "serve/browser_open.h"
#include "serve/event_hub.h"
#include "serve/http_server.h"
#include "serve/phone_desk.h"
#include "serve/web_app.h"
#include "serve/web_security.h"

namespace fs = std::filesystem;

namespace {

// How often the main thread looks for Ctrl-C: the server's threads wait in
// the system's calls; this is the one wake-up of an idle server.
constexpr auto INTERRUPT_CHECK = std::chrono::milliseconds(250);

// The page's folders under the tool's own among the user's: backups are kept
// data; a download's bytes on their way to the browser are a run's state.
DeskFolders Folders() {
    const fs::path data = LocalDisk_UserFolder(UserFolderKind::Data);
    const fs::path state = LocalDisk_UserFolder(UserFolderKind::State);
    if (data.empty() || state.empty())
        throw ToolError(ExitStatus::Usage, "serve: no folder for backups and downloads (set XDG_DATA_HOME or HOME)");
    return {state / "serve-downloads", data / "phone-backups"};
}

}  // namespace

void Serve_Run(const GlobalOptions& global, const ServeOptions& options) {
    // A map chosen and not usable stops the server before it starts, as it
    // would stop seem show.
    std::vector<std::string> mapWarnings;
    if (!options.seemMap.empty()) SeemMaps_Choose(options.seemMap, mapWarnings);
    const CorvaneLibrary& library = StartLibrary(global);
    HttpServer server(options.port);
    EventHub hub;
    PhoneDesk desk(library, global, hub, Folders(), options.seemMap);
    WebAppSettings settings;
    settings.port = server.port();
    if (!options.noToken) {
        settings.token = WebSecurity_NewSecret();
        settings.sessionSecret = WebSecurity_NewSecret();
    }
    const std::string address = fmt::format("http://127.0.0.1:{}/{}", settings.port,
                                            options.noToken ? "" : "?token=" + settings.token);
    WebApp app(desk, settings);
    desk.followLink();
    server.start(app, hub);
    fmt::print("corvane serve: the phone's page is at\n    {}\n", address);
    if (!options.noToken) fmt::print("(the address works once; press Ctrl-C to stop)\n");
    else fmt::print("(no token: any program on this computer may use the page; press Ctrl-C to stop)\n");
    std::fflush(stdout);
    if (options.open) Browser_Open(address);
    while (!Interrupt_FromSignal()) std::this_thread::sleep_for(INTERRUPT_CHECK);
    fmt::print("corvane serve: stopped\n");
    std::fflush(stdout);
    // The connections' threads still use the server, the app and the desk:
    // the process ends here, without taking them apart under those threads.
    std::_Exit(static_cast<int>(ExitStatus::Ok));
}
