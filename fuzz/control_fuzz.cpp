// The virtual phone's control file from anywhere: its bytes appended to the
// file in two steps (the reader sees a line cut short between them), each
// whole line carried out on a phone. Beyond the sanitizers: every line is
// answered in the log, with "ok" or "error: ", in order.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "phone/pc_phone_host.h"
#include "phone/phone_control.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

std::string Temporary() {
    char name[] = "/tmp/corvane-control-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    Require(fd >= 0);
    close(fd);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PhoneRig* rig = new PhoneRig();
    static const std::string path = Temporary();
    std::ofstream(path, std::ios::trunc | std::ios::binary).close();
    std::remove((path + ".log").c_str());
    PhoneControlFile control(path);
    const size_t half = size / 2;
    std::ofstream(path, std::ios::app | std::ios::binary).write(reinterpret_cast<const char*>(data), half);
    control.poll(*rig);
    std::ofstream(path, std::ios::app | std::ios::binary)
        .write(reinterpret_cast<const char*>(data + half), static_cast<std::streamsize>(size - half));
    for (size_t looks = 0; looks <= size / (1 << 16) + 1; ++looks) control.poll(*rig);

    // Each answer's key is the file's size just past its line: rising, never
    // past the end, and a newline stands just before it.
    std::ifstream log(path + ".log");
    unsigned long long previous = 0;
    for (std::string entry; std::getline(log, entry);) {
        const unsigned long long lineEnd = std::strtoull(entry.c_str(), nullptr, 10);
        Require(lineEnd > previous && lineEnd <= size && data[lineEnd - 1] == '\n');
        previous = lineEnd;
        Require(entry.find(": ok") != std::string::npos || entry.find(": error: ") != std::string::npos);
    }
    // Plugging in costs the bus a device change: only when a line unplugged it.
    if (rig->phone.mode() != PhoneMode::Command) rig->phone.setMode(PhoneMode::Command);
    rig->phone.setLatency(0);
    rig->phone.flipNextSeemWrites(0);
    return 0;
}
