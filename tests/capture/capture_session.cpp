/*
 * Drives the library through a fixed series of calls on the already opened phone and turns each
 * return value into a "name = value" line, so that one run can be compared line for line with
 * another. Each helper appends to the one output vector that RunCaptureSession owns. They run in a
 * set order, ending with the deletion of the file that the round trip made. The calls, their
 * arguments and even the written bytes are deterministic, so two runs against the same phone issue
 * the same commands.
 */
#include "capture/capture_session.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "api/Corvane.h"

namespace {

// READ_FROM + READ_SIZE equals WRITTEN_SIZE (1000 + 1500 = 2500), so the read covers exactly the
// file's tail. FileRoundTrip compares it with the bytes from READ_FROM to the end and reports a
// difference whenever these stop adding up.
constexpr uint32_t WRITTEN_SIZE = 2500;
constexpr uint32_t READ_FROM = 1000;
constexpr uint32_t READ_SIZE = 1500;
constexpr uint32_t SEEM = 0x0143, SEEM_RECORD = 1;
constexpr uint32_t LISTED_MAX = 64;

std::string Line(const char* what, long value) { return std::string(what) + " = " + std::to_string(value); }

// Two lowercase hex digits per byte with no separator, e.g. {0xDE, 0xAD} gives "dead".
std::string Hex(const uint8_t* bytes, size_t n) {
    std::string text;
    char unit[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(unit, sizeof unit, "%02x", bytes[i]);
        text += unit;
    }
    return text;
}

// Bytes that differ from their neighbours, the same on every run.
std::vector<uint8_t> FileBytes() {
    std::vector<uint8_t> bytes(WRITTEN_SIZE);
    // A fixed seed and a linear congruential step, keeping bits 16 to 23 of the state, make the
    // content repeat exactly from run to run.
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

void Listing(std::vector<std::string>& out) {
    const int32_t count = File_CountEx("/a/mobile/audio/*");
    out.push_back(Line("File_CountEx(/a/mobile/audio/*)", count));
    // A negative or zero count, or more matches than LISTED_MAX, ends the listing after the count
    // line.
    if (count <= 0 || count > static_cast<int32_t>(LISTED_MAX)) return;
    std::vector<FileListRecord> records(static_cast<size_t>(count));
    out.push_back(Line("File_List", File_List(records.data(), static_cast<uint32_t>(count))));
    for (const FileListRecord& record : records)
        out.push_back(std::string("  ") + record.name + " size " + std::to_string(record.tailLong));
}

void FileRoundTrip(std::vector<std::string>& out) {
    const std::vector<uint8_t> bytes = FileBytes();
    out.push_back(Line("File_Create(write)", File_Create(SESSION_FILE, 0)));
    out.push_back(Line("File_Write", File_Write(bytes.data(), WRITTEN_SIZE)));
    out.push_back(Line("File_Close", File_Close()));
    out.push_back(Line("File_Create(read)", File_Create(SESSION_FILE, 0)));
    out.push_back(Line("File_SetPointer", File_SetPointer(READ_FROM, 0)));
    std::vector<uint8_t> back(READ_SIZE);
    out.push_back(Line("File_Read", File_Read(back.data(), READ_SIZE)));
    // On a mismatch only the first 16 bytes read are shown.
    out.push_back("  read back " + std::string(back == std::vector<uint8_t>(bytes.begin() + READ_FROM, bytes.end())
                                                     ? "as written"
                                                     : "differs: " + Hex(back.data(), 16)));
    out.push_back(Line("File_Close", File_Close()));
}

void SeemRoundTrip(std::vector<std::string>& out) {
    const uint8_t written[] = {0xDE, 0xAD, 0xBE, 0xEF};
    out.push_back(Line("Seem_Write", Seem_Write(SEEM, SEEM_RECORD, 0, sizeof written, written)));
    uint8_t read[CORVANE_MAX_REPLY_DATA];
    const int32_t count = Seem_Read(SEEM, SEEM_RECORD, 0, sizeof written, read);
    out.push_back(Line("Seem_Read", count));
    // Bytes are printed only for a positive count, and only as many as Seem_Read reports.
    if (count > 0) out.push_back("  " + Hex(read, static_cast<size_t>(count)));
}

void Volumes(std::vector<std::string>& out) {
    char volume[512] = {};
    out.push_back(Line("File_VolInfo", File_VolInfo(volume)));
    out.push_back(std::string("  volume ") + volume);
    out.push_back(Line("File_GetFreeSpace(/a)", File_GetFreeSpace("/a")));
}

void Ending(std::vector<std::string>& out) {
    out.push_back(Line("File_Delete", File_Delete(SESSION_FILE)));
    out.push_back(Line("File_Count", File_Count()));
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t length = 0;
    out.push_back(Line("P2K_SendCMD(unknown)", P2K_SendCMD(SESSION_UNKNOWN_COMMAND, nullptr, 0, reply, &length)));
}

}  // namespace

std::vector<std::string> RunCaptureSession() {
    std::vector<std::string> out;
    Listing(out);
    FileRoundTrip(out);
    SeemRoundTrip(out);
    Volumes(out);
    Ending(out);
    return out;
}
