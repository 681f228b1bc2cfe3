// What the capture tests share: fresh file names, the committed captures, and
// tshark with the project's dissector.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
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
