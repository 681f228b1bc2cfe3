// The modem port on POSIX systems: a tty opened raw with termios; reads wait
// with poll(). The phone's port is found in sysfs: a ttyACM device whose USB
// device has the Motorola vendor number.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "modem/modem_port.h"

namespace {

constexpr const char* SYS_TTY = "/sys/class/tty";
constexpr const char* ACM_PREFIX = "ttyACM";
constexpr const char* MOTOROLA_VENDOR = "22b8";
constexpr const char* VIRTUAL_LINK_VARIABLE = "CORVANE_VIRTUAL_MODEM_LINK";
// A USB tty's device is the interface; its vendor number is one or two
// folders above it.
constexpr int VENDOR_SEARCH_DEPTH = 3;

class TtyPort : public ModemPort {
public:
    explicit TtyPort(int fd) : fd_(fd) {}
    ~TtyPort() override { close(fd_); }

    bool write(const std::string& bytes) override {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                if (poll(&p, 1, WRITE_WAIT_MS) <= 0) return false;
                continue;
            }
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    long read(char* buffer, size_t size, int timeoutMs) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0) return errno == EINTR ? 0 : -1;
        if (ready == 0) return 0;
        // A hang-up with nothing left to read: the port is gone.
        const ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        return -1;
    }

private:
    static constexpr int WRITE_WAIT_MS = 2000;
    int fd_;
};

bool MakeRaw(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::string ReadSmall(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word.substr(0, 16);
}

bool MotorolaTty(const std::filesystem::path& ttyFolder) {
    std::error_code error;
    std::filesystem::path device = std::filesystem::canonical(ttyFolder / "device", error);
    if (error) return false;
    for (int i = 0; i < VENDOR_SEARCH_DEPTH && device.has_parent_path(); ++i, device = device.parent_path())
        if (ReadSmall(device / "idVendor") == MOTOROLA_VENDOR) return true;
    return false;
}

}  // namespace

std::unique_ptr<ModemPort> ModemPort_Open(const std::string& name, std::string& error) {
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!isatty(fd) || !MakeRaw(fd)) {
        error = "not a serial port";
        close(fd);
        return nullptr;
    }
    return std::make_unique<TtyPort>(fd);
}

std::optional<std::string> ModemPort_Find() {
    std::error_code error;
    std::optional<std::string> best;
    for (const auto& entry : std::filesystem::directory_iterator(SYS_TTY, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(ACM_PREFIX, 0) != 0 || !MotorolaTty(entry.path())) continue;
        const std::string node = "/dev/" + name;
        if (!best || node < *best) best = node;
    }
    if (best) return best;
    const char* link = std::getenv(VIRTUAL_LINK_VARIABLE);
    if (link != nullptr && *link != '\0' && std::filesystem::exists(link, error)) return std::string(link);
    return std::nullopt;
}

void ModemPort_PrepareVirtual() {
    const char* set = std::getenv(VIRTUAL_LINK_VARIABLE);
    if (set != nullptr && *set != '\0') return;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) return;
    const std::string link = (folder / ("corvane-modem-" + std::to_string(getpid()))).string();
    setenv(VIRTUAL_LINK_VARIABLE, link.c_str(), 1);
}
