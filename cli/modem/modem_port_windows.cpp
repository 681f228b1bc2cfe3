// The modem port on Windows: a COM port opened without sharing, with read
// time-outs set per read. The phone's port is the serial device map's first
// USB modem, the value the library's watcher reads.
#include <windows.h>

#include "modem/modem_port.h"

namespace {

constexpr const char* SERIAL_MAP_KEY = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* FIRST_MODEM_VALUE = "\\Device\\USBSER000";
constexpr DWORD WRITE_TIMEOUT_MS = 2000;
// A pause between two bytes this long ends a read: at 115200 baud a reply's
// bytes follow each other within a tenth of a millisecond.
constexpr DWORD BYTE_GAP_MS = 5;
constexpr size_t PORT_NAME_BYTES = 256;

class ComPort : public ModemPort {
public:
    explicit ComPort(HANDLE handle) : handle_(handle) {}
    ~ComPort() override { CloseHandle(handle_); }

    bool write(const std::string& bytes) override {
        DWORD written = 0;
        return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    long read(char* buffer, size_t size, int timeoutMs) override {
        COMMTIMEOUTS timeouts{};
        // Returns once the bytes that came have paused for a moment, or with
        // none after the time-out (which must not be 0: with an interval and
        // no total, a read would wait for its first byte for ever). Not the
        // documented "return at the first byte" form (both intervals
        // MAXDWORD): Wine's serial ports hold such a read for its whole
        // time-out even when bytes are waiting.
        timeouts.ReadIntervalTimeout = BYTE_GAP_MS;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 1);
        timeouts.WriteTotalTimeoutConstant = WRITE_TIMEOUT_MS;
        if (!SetCommTimeouts(handle_, &timeouts)) return -1;
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
        return static_cast<long>(got);
    }

private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<ModemPort> ModemPort_Open(const std::string& name, std::string& error) {
    // COM10 and above are reached only by their device name.
    const std::string path = name.rfind("\\\\.\\", 0) == 0 ? name : "\\\\.\\" + name;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "cannot open (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle, &dcb)) {
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        SetCommState(handle, &dcb);
    }
    return std::make_unique<ComPort>(handle);
}

std::optional<std::string> ModemPort_Find() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERIAL_MAP_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    char name[PORT_NAME_BYTES] = {};
    DWORD size = sizeof name - 1;
    DWORD type = 0;
    const LONG result = RegQueryValueExA(key, FIRST_MODEM_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    name[sizeof name - 1] = '\0';
    const std::string port(name);
    if (port.rfind("COM", 0) != 0) return std::nullopt;
    return port;
}

// Nothing to prepare on Windows: the virtual phone's modem port is one end of
// a null-modem pair of COM ports that whoever runs it sets up, and the
// environment names the phone's end (CORVANE_VIRTUAL_MODEM_LINK).
void ModemPort_PrepareVirtual() {}
