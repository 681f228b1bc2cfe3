// Windows has no pseudo-terminals. The virtual phone answers instead on a
// serial port named by the link setting ("COM7"): the phone's end of a
// null-modem pair, whose other end ("COM5") is the port programs open as they
// open a real phone's modem port. Under Wine each end is a COM port whose
// dosdevices link leads to a Linux pseudo-terminal, and the test carries the
// bytes between the two. Without such a pair nothing is opened, and the phone
// shows no modem port a program could open.
#include <windows.h>

#include <atomic>
#include <thread>

#include "phone/modem_terminal.h"

namespace {

// How long one read waits for the PC's bytes: the serving thread looks at its
// stop flag this often.
constexpr DWORD READ_WAIT_MS = 50;
constexpr DWORD WRITE_TIMEOUT_MS = 2000;
constexpr DWORD READ_CHUNK = 256;
constexpr DWORD BYTE_GAP_MS = 5;

class SerialEnd : public ModemTerminal {
public:
    SerialEnd(HANDLE handle, std::string name, Answer answer)
        : handle_(handle), name_(std::move(name)), answer_(std::move(answer)) {
        thread_ = std::thread([this] { serve(); });
    }

    ~SerialEnd() override {
        stop_ = true;
        thread_.join();
        CloseHandle(handle_);
    }

    std::string linkPath() const override { return name_; }

private:
    void serve() {
        char buffer[READ_CHUNK];
        while (!stop_) {
            DWORD got = 0;
            if (!ReadFile(handle_, buffer, sizeof buffer, &got, nullptr)) {
                Sleep(READ_WAIT_MS);
                continue;
            }
            if (got == 0) continue;
            const std::string reply = answer_(std::string(buffer, got));
            DWORD done = 0;
            while (done < reply.size() && !stop_) {
                DWORD written = 0;
                if (!WriteFile(handle_, reply.data() + done, static_cast<DWORD>(reply.size() - done), &written,
                               nullptr) ||
                    written == 0)
                    break;
                done += written;
            }
        }
    }

    HANDLE handle_;
    std::string name_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<ModemTerminal> ModemTerminal::Open(const std::string& linkPath, Answer answer) {
    if (linkPath.empty()) return nullptr;
    // COM10 and above are reached only by their device name.
    const std::string path = linkPath.rfind("\\\\.\\", 0) == 0 ? linkPath : "\\\\.\\" + linkPath;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // A read returns once the PC's bytes pause, or with none after
    // READ_WAIT_MS. (Wine holds a read in the "return at the first byte" form,
    // both intervals MAXDWORD, for its whole time-out.)
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = BYTE_GAP_MS;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = READ_WAIT_MS;
    timeouts.WriteTotalTimeoutConstant = WRITE_TIMEOUT_MS;
    if (!SetCommTimeouts(handle, &timeouts)) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<SerialEnd>(handle, linkPath, std::move(answer));
}
