/* The tool's Windows modem port on the two ends of a null-modem pair (under
 * Wine: two COM ports whose pseudo-terminals tests/windows/pty_pair.c joins):
 * what one end writes, the other reads, every byte value as it was; a read
 * returns the bytes that are waiting without sitting out its time-out; a read
 * with nothing to read waits its time-out and returns none.
 *
 *   modem_port_check.exe COM5 COM7
 *
 * Times are measured coarsely, with wide margins: a read that returns waiting
 * bytes at once takes milliseconds, one that sits out its time-out seconds.
 */
#include <windows.h>

#include <string>

#include "check.h"
#include "modem/modem_port.h"

namespace {

constexpr int LONG_TIMEOUT_MS = 3000;
constexpr DWORD PROMPT_LIMIT_MS = LONG_TIMEOUT_MS / 2;
constexpr int SHORT_TIMEOUT_MS = 300;
constexpr DWORD SHORT_TIMEOUT_LEAST_MS = SHORT_TIMEOUT_MS * 2 / 3;
constexpr size_t READ_BUFFER = 512;
constexpr int READS_MAX = 200;

// Every byte value, several times over: more than one read's buffer, with the
// line ends, NUL and the flow-control characters (XON 0x11, XOFF 0x13) that a
// port set up for text or software flow control would change or swallow.
std::string AllBytes() {
    std::string bytes;
    for (int round = 0; round < 4; ++round)
        for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
}

// Reads until `size` bytes have come or a read brings none.
std::string ReadUpTo(ModemPort& port, size_t size) {
    std::string got;
    char buffer[READ_BUFFER];
    for (int i = 0; i < READS_MAX && got.size() < size; ++i) {
        const long n = port.read(buffer, sizeof buffer, LONG_TIMEOUT_MS);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        printf("usage: modem_port_check.exe PORT OTHER_PORT\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<ModemPort> pc = ModemPort_Open(argv[1], error);
    CHECK(pc != nullptr, "%s: %s", argv[1], error.c_str());
    std::unique_ptr<ModemPort> phone = ModemPort_Open(argv[2], error);
    CHECK(phone != nullptr, "%s: %s", argv[2], error.c_str());
    if (!pc || !phone) return CheckResult("modem_port_check");

    // Both ways, each with every byte value.
    const std::string bytes = AllBytes();
    struct Direction {
        const char* name;
        ModemPort& from;
        ModemPort& to;
    };
    const Direction directions[] = {{"PC to phone", *pc, *phone}, {"phone to PC", *phone, *pc}};
    for (const auto& d : directions) {
        CHECK(d.from.write(bytes), "%s: the write failed", d.name);
        const std::string got = ReadUpTo(d.to, bytes.size());
        CHECK(got == bytes, "%s: %lu of %lu bytes came back unchanged", d.name, static_cast<unsigned long>(got.size()),
              static_cast<unsigned long>(bytes.size()));
    }

    // Bytes already waiting: the read returns them promptly.
    CHECK(phone->write("\r\nOK\r\n"), "the phone's reply was not written");
    Sleep(100);
    char buffer[READ_BUFFER];
    DWORD start = GetTickCount();
    long got = pc->read(buffer, sizeof buffer, LONG_TIMEOUT_MS);
    DWORD took = GetTickCount() - start;
    CHECK(got == 6 && std::string(buffer, 6) == "\r\nOK\r\n", "waiting bytes: read gave %ld", got);
    CHECK(took < PROMPT_LIMIT_MS, "waiting bytes: the read took %lu ms of its %d ms time-out",
          static_cast<unsigned long>(took), LONG_TIMEOUT_MS);

    // Nothing to read: the read waits its time-out, then returns none.
    start = GetTickCount();
    got = pc->read(buffer, sizeof buffer, SHORT_TIMEOUT_MS);
    took = GetTickCount() - start;
    CHECK(got == 0, "nothing to read: read gave %ld", got);
    CHECK(took >= SHORT_TIMEOUT_LEAST_MS, "nothing to read: the read returned after %lu ms of its %d ms time-out",
          static_cast<unsigned long>(took), SHORT_TIMEOUT_MS);
    return CheckResult("modem_port_check");
}
