// get REMOTE... [LOCAL], put LOCAL... [REMOTE]: one file or many, folders
// with -r, patterns on phone paths; "-" for standard output (get FILE -) or
// standard input (put - FILE), so that the tool pipes.
#include <cstdio>
#include <memory>

#include <fmt/core.h>

#include "commands.h"
#include "exit_status.h"
#include "remote_files.h"
#include "transfers/file_copy.h"
#include "transfers/glob.h"
#include "transfers/standard_streams.h"
#include "transfers/transfer_plan.h"
#include "transfers/transfer_run.h"

namespace {

constexpr const char* STREAM = "-";

struct CopyOptions {
    std::vector<std::string> paths;  // the sources, then the destination
    bool recursive = false;
    bool noClobber = false;
    bool update = false;
    TransferSettings settings;
};

// With two paths or more, the last is the destination.
TransferRequest Request(const CopyOptions& options) {
    // With one path there is no destination and it stays empty, leaving the plan to choose its
    // default. {"a", "b", "dir"} gives sources {"a", "b"} and destination "dir".
    TransferRequest request;
    request.sources = options.paths;
    request.recursive = options.recursive;
    if (request.sources.size() > 1) {
        request.destination = request.sources.back();
        request.sources.pop_back();
    }
    return request;
}

TransferSettings Settings(const CopyOptions& options) {
    // -n and -u set the same overwrite rule in opposite ways, so they cannot be combined.
    if (options.noClobber && options.update) throw InputError("-n and -u cannot be used together");
    TransferSettings settings = options.settings;
    // Without -n or -u, the overwrite rule stays as options.settings holds it.
    if (options.noClobber) settings.overwrite = Overwrite::Never;
    if (options.update) settings.overwrite = Overwrite::IfDiffers;
    // Checked after the flags are applied; "--checksum" without -u is refused even though CLI11
    // accepted the flag.
    if (settings.checksum && !options.update) throw InputError("--checksum goes with -u");
    return settings;
}

// get FILE -: the one file's bytes on standard output.
void GetToStream(const CorvaneLibrary& library, const TransferRequest& request) {
    // A stream takes exactly one non-recursive, wildcard-free source, because exactly one file's
    // bytes can go to standard output.
    if (request.sources.size() != 1 || request.recursive || Glob_HasWildcard(request.sources[0]))
        throw InputError("get: to standard output (-) goes one file, named without wildcards");
    // Turns the escaped form into the plain name, so "\*" names a file with a literal '*'.
    const std::string remote = Glob_Literal(request.sources[0]);
    const auto entry = Remote_Find(library, remote, "get");
    // A missing file is a phone failure, while a folder (next line) is a usage error.
    if (!entry) throw ToolError(ExitStatus::PhoneFailed, fmt::format("get: {}: no such file on the phone", remote));
    if (entry->isDirectory()) throw InputError(fmt::format("get: {}: is a directory on the phone", remote));
    // Called before any byte is written to standard output.
    StandardStreams_Binary();
    // The size comes from the directory entry found above.
    Copy_PhoneToStream(library, remote, entry->size, stdout);
}

// put - FILE: standard input written to the phone file FILE.
void PutFromStream(const CorvaneLibrary& library, const TransferRequest& request, const TransferSettings& settings) {
    // Needs one source and a full file name as the destination; a destination ending in '/' names
    // a folder, and a stream has no file name to put in it.
    if (request.sources.size() != 1 || request.destination.empty() || request.destination.ends_with('/'))
        throw InputError("put: standard input (-) goes to one phone file, named in full: put - /a/name");
    StandardStreams_Binary();
    const CopyResult result = Copy_StreamToPhone(library, stdin, request.destination, settings.checks);
    // The summary goes to standard output unless --quiet is given, and it says "verified" only
    // when --verify was set.
    if (!settings.quiet) fmt::print("- -> {} ({} bytes{})\n", request.destination, result.bytes, settings.checks.verify ? ", verified" : "");
}

void RunGet(const GlobalOptions& global, const CopyOptions& options) {
    TransferRequest request = Request(options);
    const TransferSettings settings = Settings(options);
    // Every source is resolved as a phone path before connecting.
    for (auto& source : request.sources) source = Session_PhonePath(source);
    const CorvaneLibrary& library = ConnectPhone(global);
    // "-" as the destination sends the one file to standard output instead of running a transfer
    // plan.
    if (request.destination == STREAM) return GetToStream(library, request);
    Transfer_Run(library, Direction::FromPhone, Plan_FromPhone(library, request), settings);
}

void RunPut(const GlobalOptions& global, const CopyOptions& options) {
    TransferRequest request = Request(options);
    const TransferSettings settings = Settings(options);
    // The destination is resolved only when given; an empty one is left for the plan's default.
    if (!request.destination.empty()) request.destination = Session_PhonePathAsTyped(request.destination);
    const CorvaneLibrary& library = ConnectPhone(global);
    // Only the first source is checked for "-"; PutFromStream then requires that it be the only
    // source.
    if (!request.sources.empty() && request.sources[0] == STREAM) return PutFromStream(library, request, settings);
    Transfer_Run(library, Direction::ToPhone, Plan_ToPhone(library, request), settings);
}

// Flags shared by get and put; --resume is added to get alone.
void AddCopyFlags(CLI::App& command, CopyOptions& options) {
    command.add_flag("-r,--recursive", options.recursive, "Copy folders and everything below them");
    command.add_flag("--dry-run", options.settings.dryRun, "List what would be copied; copy nothing");
    command.add_flag("--fail-fast", options.settings.failFast, "Stop at the first file that fails");
    command.add_flag("--verify", options.settings.checks.verify,
                     "Read each copy back and compare it with the bytes sent before it counts as done");
    command.add_flag("-n,--no-clobber", options.noClobber, "Leave every file that is at the destination already");
    command.add_flag("-u,--update", options.update,
                     "Copy only files missing at the destination or of another size (another content, with "
                     "--checksum)");
    command.add_flag("--checksum", options.settings.checksum, "With -u: compare files of the same size by content");
    command.add_flag("-q,--quiet", options.settings.quiet, "Say nothing but errors");
    command.add_flag("--json", options.settings.json,
                     "Print a JSON summary: copied [{from, to, bytes}], skipped [{from, to, reason}], failed "
                     "[{path, error}], bytes");
}

}  // namespace

void AddTransferCommands(CLI::App& app, const GlobalOptions& global) {
    auto get = std::make_shared<CopyOptions>();
    CLI::App* getCommand = AddCommand(app, "get", "Copy files (or folders, with -r) from the phone");
    getCommand
        ->add_option("REMOTE", get->paths,
                     "Paths on the phone ('*' and '?' match within a name: '/a/mobile/picture/*.jpg'; '\\*' is a "
                     "literal '*'), then the local file or folder (default: here; '-': standard output)")
        ->required();
    AddCopyFlags(*getCommand, *get);
    getCommand->add_flag("--resume", get->settings.checks.resume,
                         "Keep what came of a file when the copy stops, and go on from there the next time "
                         "(the kept bytes checked by their hash)");
    getCommand->callback([&global, get] { RunGet(global, *get); });

    auto put = std::make_shared<CopyOptions>();
    CLI::App* putCommand =
        AddCommand(app, "put", "Copy files (or folders, with -r) to the phone, replacing files of the same path");
    putCommand
        ->add_option("LOCAL", put->paths,
                     "Local files ('-': standard input), then the path or folder on the phone (default: the first "
                     "volume)")
        ->required();
    AddCopyFlags(*putCommand, *put);
    putCommand->callback([&global, put] { RunPut(global, *put); });
}
