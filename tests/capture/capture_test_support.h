// What the capture tests share: fresh file names, the committed captures, and
// tshark with the project's dissector.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// A path in the test's temporary folder that no file has yet.
inline std::string FreshCapturePath(const std::string& name) {
    static int made = 0;
    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                       ("corvane-" + name + "-" + std::to_string(getpid()) + "-" +
                                        std::to_string(++made) + ".pcapng");
    std::filesystem::remove_all(path);
    return path.string();
}

inline std::string CommittedCapture(const std::string& name) {
    return std::string(CORVANE_SOURCE_DIR) + "/tests/captures/" + name;
}

// A pcapng file made by hand, for captures the library would never write.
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
    // A submission of a control transfer (64-byte usbmon header) at time
    // `stamp`, with its setup and the data bytes captured; the header
    // declares `declared` data bytes (those captured when left out).
    Pcapng& packet(uint64_t stamp, const std::vector<uint8_t>& setup = std::vector<uint8_t>(8),
                   const std::vector<uint8_t>& data = {}, uint32_t declared = UINT32_MAX) {
        constexpr size_t HEAD = 20, USBMON = 64;
        std::vector<uint8_t> body(HEAD + USBMON + (data.size() + 3) / 4 * 4, 0);
        Put32(body, 4, static_cast<uint32_t>(stamp >> 32));
        Put32(body, 8, static_cast<uint32_t>(stamp));
        Put32(body, 12, static_cast<uint32_t>(USBMON + data.size()));
        Put32(body, 16, static_cast<uint32_t>(USBMON + data.size()));
        body[HEAD + 8] = 'S';
        body[HEAD + 9] = 2;
        Put32(body, HEAD + 36, declared == UINT32_MAX ? static_cast<uint32_t>(data.size()) : declared);
        std::copy(setup.begin(), setup.end(), body.begin() + HEAD + 40);
        std::copy(data.begin(), data.end(), body.begin() + HEAD + USBMON);
        block(6, body);
        return *this;
    }
    void write(const std::string& path) const {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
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

// One decoded packet: field name -> its values (joined by ',' when it occurs more than once).
using DecodedPacket = std::map<std::string, std::string>;

// The P2K packets of a capture as tshark decodes them with the dissector,
// the given fields of each; empty with the test skipped when tshark is missing.
inline std::vector<DecodedPacket> DecodeWithTshark(const std::string& capture, const std::vector<std::string>& fields) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) return {};
    std::string command = "tshark -n -X lua_script:" + std::string(CORVANE_SOURCE_DIR) +
                          "/packaging/wireshark/corvane-p2k.lua -r '" + capture +
                          "' -Y p2k -T fields -E separator=/t -E occurrence=a -E aggregator=,";
    for (const std::string& field : fields) command += " -e " + field;
    command += " 2>/dev/null";
    std::vector<DecodedPacket> packets;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return packets;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        DecodedPacket packet;
        size_t start = 0;
        for (const std::string& field : fields) {
            const size_t end = std::min(line.find('\t', start), line.size());
            packet[field] = line.substr(start, end - start);
            start = end + 1;
        }
        packets.push_back(std::move(packet));
        line.clear();
    }
    pclose(pipe);
    return packets;
}

inline bool TsharkPresent() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }
