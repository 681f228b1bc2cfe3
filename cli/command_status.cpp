// status: connected, the first volume and its free space. df: a volume's
// free space.
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "json_output.h"
#include "numbers.h"
#include "volumes.h"

namespace {

struct StatusOptions {
    bool json = false;
};

struct DfOptions {
    std::string volume;
    bool json = false;
};

void PrintNotConnected(bool json) {
    if (json) PrintJson({{"connected", false}});
    else fmt::print("connected: no\n");
}

void RunStatus(const GlobalOptions& global, const StatusOptions& options) {
    // A pointer, because it is assigned inside the try but used after it.
    const CorvaneLibrary* library = nullptr;
    try {
        library = &ConnectPhone(global);
    } catch (const ToolError& error) {
        // Only NoPhone prints the "not connected" output, as text or JSON. Every error is
        // rethrown, so its exit status is kept even after printing.
        if (error.status == ExitStatus::NoPhone) PrintNotConnected(options.json);
        throw;
    }
    const VolumeInfo volume = Volume_First(*library, "status");
    if (options.json) {
        // "connected" is true only when P2K_GetStatus() returns 1; any other value shows as false,
        // even though ConnectPhone succeeded.
        PrintJson({{"connected", library->P2K_GetStatus() == 1},
                   {"volume", volume.name},
                   {"free", volume.freeBytes},
                   {"library", library->path}});
        return;
    }
    fmt::print("connected: {}\nvolume:    {}\nfree:      {} ({})\nlibrary:   {}\n",
               library->P2K_GetStatus() == 1 ? "yes" : "no", volume.name, volume.freeBytes,
               HumanSize(volume.freeBytes), library->path);
}

void RunDf(const GlobalOptions& global, const DfOptions& options) {
    if (!options.volume.empty()) Volume_Normalize(options.volume);  // wrong usage before the wait
    const CorvaneLibrary& library = ConnectPhone(global);
    // The volume is passed as typed; Volume_Normalize above is called only to check it.
    const VolumeInfo volume =
        options.volume.empty() ? Volume_First(library, "df") : Volume_Named(library, options.volume, "df");
    if (options.json) {
        PrintJson({{"volume", volume.name}, {"free", volume.freeBytes}});
        return;
    }
    // The header and the row share the widths: the name is left-aligned in 6 columns and the byte
    // count right-aligned in 12.
    fmt::print("{:<6} {:>12}\n", "volume", "free bytes");
    fmt::print("{:<6} {:>12} ({})\n", volume.name, volume.freeBytes, HumanSize(volume.freeBytes));
}

}  // namespace

void AddStatusCommands(CLI::App& app, const GlobalOptions& global) {
    auto status = std::make_shared<StatusOptions>();
    CLI::App* statusCommand = AddCommand(app, "status", "Show whether the phone is connected, its volume and free space");
    statusCommand->add_flag("--json", status->json, "Print JSON: connected, volume, free, library");
    statusCommand->callback([&global, status] { RunStatus(global, *status); });

    auto df = std::make_shared<DfOptions>();
    CLI::App* dfCommand = AddCommand(app, "df", "Show a volume's free space (the first volume by default)");
    dfCommand->add_option("VOLUME", df->volume, "Volume, like /a/ or /c/");
    dfCommand->add_flag("--json", df->json, "Print JSON: volume, free");
    dfCommand->callback([&global, df] { RunDf(global, *df); });
}
