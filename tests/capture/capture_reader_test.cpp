// Reading a capture someone else made: a time-stamp resolution taken exactly
// or refused, never a division by zero or a silent wrap; only a regular file
// of bounded size is read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "capture/capture_test_support.h"
#include "capture_reader/usb_capture.h"

namespace {

class Pcapng {
public:
    Pcapng() {
        // Section header: magic, version 1.0, section length unknown.
        block(0x0A0D0D0A, {0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    // An interface of link type 220 (usbmon, mmapped header) with if_tsresol.
    Pcapng& interface(uint8_t resolution) {
        block(1, {220, 0, 0, 0, 0, 0, 0, 0, 9, 0, 1, 0, resolution, 0, 0, 0, 0, 0, 0, 0});
        return *this;
    }
    // A submission of a control transfer, 64-byte usbmon header, time stamp `stamp`.
    Pcapng& packet(uint64_t stamp) {
        std::vector<uint8_t> body(20 + 64, 0);
        Put32(body, 4, static_cast<uint32_t>(stamp >> 32));
        Put32(body, 8, static_cast<uint32_t>(stamp));
        Put32(body, 12, 64);
        Put32(body, 16, 64);
        body[20 + 8] = 'S';
        body[20 + 9] = 2;
        block(6, body);
        return *this;
    }
    std::vector<uint8_t> bytes;

private:
    static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void block(uint32_t type, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> b(12 + body.size(), 0);
        Put32(b, 0, type);
        Put32(b, 4, static_cast<uint32_t>(b.size()));
        std::copy(body.begin(), body.end(), b.begin() + 8);
        Put32(b, b.size() - 4, static_cast<uint32_t>(b.size()));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
};

TEST(CaptureReader, TimeStampResolutionsAreTakenExactlyOrRefused) {
    struct Case {
        uint8_t resolution;
        uint64_t stamp;
        bool read;
        uint64_t timeUs;
    };
    const Case cases[] = {
        {6, 1234567, true, 1234567},                                      // microseconds, the default
        {0, 3, true, 3000000},                                            // seconds
        {9, 2500000001, true, 2500000},                                   // nanoseconds
        {19, 15000000000000000000ull, true, 1500000},                      // 10^-19 s: the finest decimal one
        {0x80 | 20, 3u << 20 | 1u << 19, true, 3500000},                   // 2^-20 s
        {0x80 | 63, (1ull << 63) | (1ull << 62), true, 1500000},           // 2^-63 s: the finest binary one
        {20, 1, false, 0},                                                 // 10^20 per second wraps a count
        {63, 1, false, 0},
        {64, 1, false, 0},         // 10^64 and 2^64 per second wrapped to 0: a division by zero
        {0x80 | 64, 1, false, 0},
        {0x80 | 127, 1, false, 0},
        {0, UINT64_MAX, false, 0},  // seconds beyond 2^64 microseconds
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = Pcapng().interface(c.resolution).packet(c.stamp).bytes;
        std::vector<capture::UsbRecord> records;
        std::string error;
        ASSERT_EQ(capture::ParseUsbCapture(file, records, error), c.read) << int(c.resolution) << ": " << error;
        if (c.read) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].timeUs, c.timeUs) << int(c.resolution);
        } else {
            EXPECT_NE(error.find(c.stamp == UINT64_MAX ? "time stamp" : "if_tsresol"), std::string::npos) << error;
        }
    }
}

TEST(CaptureReader, AnOptionThatRunsPastItsBlockIsRefused) {
    Pcapng capture;
    capture.interface(6);
    capture.bytes[28 + 8 + 8 + 2] = 0x40;  // the option's length: 64 bytes in a block of 32
    std::vector<capture::UsbRecord> records;
    std::string error;
    EXPECT_FALSE(capture::ParseUsbCapture(capture.bytes, records, error));
    EXPECT_NE(error.find("option runs past"), std::string::npos) << error;
}

TEST(CaptureReader, OnlyARegularFileOfBoundedSizeIsRead) {
    const std::string fifo = FreshCapturePath("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = FreshCapturePath("large");
    std::ofstream(large).close();
    std::filesystem::resize_file(large, capture::CAPTURE_MAX_BYTES + 1);  // sparse: no time to write
    const std::string folder = FreshCapturePath("folder");
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        const char* said;
    };
    const Case cases[] = {
        {"/dev/zero", "not a regular file"},  // would be read until memory runs out
        {fifo, "not a regular file"},         // would wait for a writer for ever
        {folder, "not a regular file"},
        {large, "larger than 256 MiB"},
    };
    for (const Case& c : cases) {
        std::vector<capture::UsbRecord> records;
        std::string error;
        EXPECT_FALSE(capture::ReadUsbCapture(c.path, records, error)) << c.path;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << "names the file: " << error;
    }
    std::filesystem::remove(fifo);
    std::filesystem::remove(large);
    std::filesystem::remove(folder);
}

}  // namespace
