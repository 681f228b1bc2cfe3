/*
 * Shows the virtual phone's modem as a pseudo-terminal. Open creates the master and slave ends,
 * makes the slave raw, and places a symbolic link at the requested path that points to the slave's
 * device name. A thread then polls the master, passes each chunk read to the answer callback, and
 * writes the reply back. The destructor stops and joins that thread before it removes the link and
 * closes both ends.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "phone/modem_terminal.h"

namespace {

constexpr int POLL_MS = 50;
constexpr size_t READ_CHUNK = 256;

class PseudoTerminal : public ModemTerminal {
public:
    PseudoTerminal(int master, int slave, std::string link, Answer answer)
        : master_(master), slave_(slave), link_(std::move(link)), answer_(std::move(answer)) {
        thread_ = std::thread([this] { serve(); });
    }

    // The far end sees the line hang up once the phone's ends are closed.
    ~PseudoTerminal() override {
        // The thread is joined before the descriptors are closed, so serve never reads or writes a
        // closed or reused descriptor.
        stop_ = true;
        thread_.join();
        unlink(link_.c_str());
        close(slave_);
        close(master_);
    }

    std::string linkPath() const override { return link_; }

private:
    void serve() {
        char buffer[READ_CHUNK];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The 50 ms poll time-out is how often the loop sees stop_. A wake-up without POLLIN,
            // such as a hang-up event, just goes round again.
            if (poll(&p, 1, POLL_MS) <= 0 || !(p.revents & POLLIN)) continue;
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) continue;
            const std::string reply = answer_(std::string(buffer, static_cast<size_t>(got)));
            size_t done = 0;
            // The master is non-blocking. A short write continues from `done`. EAGAIN, EINTR or a
            // zero write waits 1 ms through a poll on no descriptors. Any other error drops the
            // rest of the reply.
            while (done < reply.size() && !stop_) {
                const ssize_t n = write(master_, reply.data() + done, reply.size() - done);
                if (n > 0) done += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
                else poll(&p, 0, 1);
            }
        }
    }

    int master_;
    int slave_;  // held open, so that the master never sees a hang-up between two opens
    std::string link_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Points `link` at `target`, replacing an earlier link but nothing else.
bool PlaceLink(const std::string& target, const std::string& link) {
    // The link is made under a temporary name and renamed over `link`, so the path switches to the
    // new target in one step.
    const std::string temporary = link + ".new";
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) return false;
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        unlink(temporary.c_str());
        return false;
    }
    return rename(temporary.c_str(), link.c_str()) == 0;
}

}  // namespace

std::unique_ptr<ModemTerminal> ModemTerminal::Open(const std::string& linkPath, Answer answer) {
    if (linkPath.empty()) return nullptr;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) return nullptr;
    // ptsname is called only after grantpt and unlockpt succeed. Otherwise `name` stays null and
    // `slave` is -1, so `raw` is false and both ends are released.
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios t{};
    // Raw: the phone's answers must not come back to it as echoed input.
    const bool raw = slave >= 0 && tcgetattr(slave, &t) == 0 && (cfmakeraw(&t), tcsetattr(slave, TCSANOW, &t) == 0);
    if (!raw || !PlaceLink(name, linkPath)) {
        if (slave >= 0) close(slave);
        close(master);
        return nullptr;
    }
    return std::make_unique<PseudoTerminal>(master, slave, linkPath, std::move(answer));
}
