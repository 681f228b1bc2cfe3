#include "mount/mount_run.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "exit_status.h"
#include "mount/fuse_glue.h"
#include "mount/mount_link.h"
#include "mount/mount_log.h"
#include "mount/mount_options.h"
#include "mount/mounted_phone.h"

namespace {

// FUSE options every mount gets; the user's -o come after and win.
constexpr const char* DEFAULT_FUSE_OPTIONS = "fsname=corvane,subtype=corvane,default_permissions";
constexpr char READY = 'R';
constexpr size_t PENDING_LIST_MOST = 64 * 1024;

[[noreturn]] void Fail(ExitStatus status, const std::string& message) { throw ToolError(status, message); }

std::string AbsoluteMountpoint(const std::string& mountpoint) {
    char resolved[PATH_MAX];
    struct stat info {};
    if (realpath(mountpoint.c_str(), resolved) == nullptr || stat(resolved, &info) != 0)
        Fail(ExitStatus::Usage, fmt::format("mount: {}: {}", mountpoint, std::strerror(errno)));
    if (!S_ISDIR(info.st_mode)) Fail(ExitStatus::Usage, fmt::format("mount: {}: not a directory", mountpoint));
    return resolved;
}

// The log file's name as from the tool's folder: the background process
// leaves it for "/".
std::string AbsolutePath(const std::string& file) {
    if (file[0] == '/') return file;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) Fail(ExitStatus::Usage, "mount: -o log=: the current folder is unknown");
    return std::string(here) + "/" + file;
}

// The background process tells the tool how the mount went through a pipe:
// READY, or the exit status and the message.
class ReadyPipe {
public:
    ReadyPipe() {
        if (pipe(fds_) != 0) Fail(ExitStatus::PhoneFailed, fmt::format("mount: pipe: {}", std::strerror(errno)));
    }
    void becomeReader() { closeEnd(1); }
    void becomeWriter() { closeEnd(0); }
    void tellReady() {
        if (fds_[1] < 0) return;
        const char ready = READY;
        (void)!::write(fds_[1], &ready, 1);
        closeEnd(1);
    }
    void tellFailure(const ToolError& error) {
        const std::string text = std::string(1, static_cast<char>(error.status)) + error.what();
        (void)!::write(fds_[1], text.data(), text.size());
        closeEnd(1);
    }
    // The tool's side: returns when the mount is ready; throws its failure.
    void awaitReady() {
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = ::read(fds_[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        if (!text.empty() && text[0] == READY) return;
        if (text.empty()) Fail(ExitStatus::PhoneFailed, "mount: the background process ended before the mount was ready");
        throw ToolError(static_cast<ExitStatus>(static_cast<unsigned char>(text[0])), text.substr(1));
    }

private:
    void closeEnd(int end) {
        if (fds_[end] >= 0) close(fds_[end]);
        fds_[end] = -1;
    }
    int fds_[2] = {-1, -1};
};

// A background process has no terminal: its output goes nowhere.
void Detach() {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) close(null);
    }
    (void)!chdir("/");
}

// Connects, mounts, tells `ready`, serves until unmounted or told to stop.
void Serve(const GlobalOptions& global, const MountOptions& options, const std::string& mountpoint,
           ReadyPipe* ready) {
    std::vector<std::string> fuseOptions = options.fuseOptions;
    std::string problem;
    const auto own = MountOptions_Take(&fuseOptions, &problem);
    if (!own) Fail(ExitStatus::Usage, "mount: -o " + problem);
    MountLog_Open(own->logFile.empty() ? "" : AbsolutePath(own->logFile), ready == nullptr);

    const CorvaneLibrary& library = MountLink_Connect(global);
    // The thread that tells it of the phone's coming and going lives as long
    // as the process, so the mounted phone does too: an event after the loop
    // ends must not reach an object already gone.
    MountedPhone& phone = *new MountedPhone(library, MountLink_Volumes(library), own->settings);
    MountLink_Watch(phone);

    std::vector<std::string> words = {"corvane", "-o", DEFAULT_FUSE_OPTIONS};
    for (const auto& option : fuseOptions) {
        words.push_back("-o");
        words.push_back(option);
    }
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    struct fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const struct fuse_operations operations = MountOperations();
    struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, &phone);
    fuse_opt_free_args(&args);
    if (fuse == nullptr) Fail(ExitStatus::Usage, "mount: FUSE refused the options");
    if (fuse_mount(fuse, mountpoint.c_str()) != 0) {
        fuse_destroy(fuse);
        Fail(ExitStatus::PhoneFailed, fmt::format("mount: cannot mount on {} (is /dev/fuse there, fuse3 installed?)",
                                                  mountpoint));
    }
    struct fuse_session* session = fuse_get_session(fuse);
    // FUSE's own handlers end the loop on Ctrl-C, SIGTERM and SIGHUP; it
    // installs them only over the default action, not over the tool's.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    fuse_set_signal_handlers(session);
    if (ready) {
        ready->tellReady();
        Detach();
    } else {
        fmt::print(stderr, "corvane: mounted on {}; Ctrl-C unmounts\n", mountpoint);
    }
    fuse_loop_mt(fuse, 0);
    fuse_remove_signal_handlers(session);
    fuse_unmount(fuse);
    fuse_destroy(fuse);  // its destroy closes the phone's open file
}

}  // namespace

void Mount_Run(const GlobalOptions& global, const MountOptions& options) {
    const std::string mountpoint = AbsoluteMountpoint(options.mountpoint);
    if (options.foreground) return Serve(global, options, mountpoint, nullptr);

    // The library starts threads: the background process forks before it
    // loads anything.
    ReadyPipe ready;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) Fail(ExitStatus::PhoneFailed, fmt::format("mount: fork: {}", std::strerror(errno)));
    if (child > 0) {
        ready.becomeReader();
        ready.awaitReady();
        return;
    }
    ready.becomeWriter();
    setsid();
    try {
        Serve(global, options, mountpoint, &ready);
    } catch (const ToolError& error) {
        ready.tellFailure(error);
        _exit(static_cast<int>(error.status));
    }
    _exit(0);
}

namespace {

// The files whose bytes only the serving mount holds (the root's
// user.corvane.pending), one a line; empty when none, or when the mount does
// not answer (not a corvane mount, or one already gone).
std::string PendingFiles(const std::string& mountpoint) {
    std::string paths(PENDING_LIST_MOST, '\0');
    const ssize_t length = getxattr(mountpoint.c_str(), XATTR_PENDING, paths.data(), paths.size());
    paths.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return paths;
}

// Refuses (or with `force`, warns) while the mount holds bytes not yet back
// on the phone: unmounting would lose them from the phone until the next
// mount puts them back from the local disk.
void CheckNothingPending(const std::string& mountpoint, bool force) {
    std::string paths = PendingFiles(mountpoint);
    if (paths.empty()) return;
    if (paths.back() == '\n') paths.pop_back();
    std::string listed;
    for (size_t at = 0; at <= paths.size();) {
        const size_t end = std::min(paths.find('\n', at), paths.size());
        listed += (listed.empty() ? "" : ", ") + paths.substr(at, end - at);
        at = end + 1;
    }
    if (!force)
        Fail(ExitStatus::PhoneFailed,
             fmt::format("umount: {} still holds bytes to put back on the phone once it is back: {} "
                         "(plug the phone in and wait; -z or --force unmounts anyway, and the next mount "
                         "puts them back from the local disk)",
                         mountpoint, listed));
    fmt::print(stderr,
               "corvane: warning: unmounting {} before these files are back on the phone: {}; their bytes stay "
               "on the local disk and the next mount puts them back\n",
               mountpoint, listed);
}

}  // namespace

void Mount_Unmount(const std::string& mountpoint, bool lazy, bool force) {
    CheckNothingPending(mountpoint, lazy || force);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) Fail(ExitStatus::PhoneFailed, fmt::format("umount: fork: {}", std::strerror(errno)));
    if (child == 0) {
        if (lazy) execlp("fusermount3", "fusermount3", "-u", "-z", "--", mountpoint.c_str(), nullptr);
        else execlp("fusermount3", "fusermount3", "-u", "--", mountpoint.c_str(), nullptr);
        // Without fusermount3 (root only): the system call itself.
        const int result = umount2(mountpoint.c_str(), lazy ? MNT_DETACH : 0);
        if (result != 0) fmt::print(stderr, "umount: {}: {}\n", mountpoint, std::strerror(errno));
        _exit(result == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail(ExitStatus::PhoneFailed, fmt::format("umount: {} was not unmounted{}", mountpoint,
                                                  lazy ? "" : " (busy? -z unmounts it once no longer in use)"));
}
