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
