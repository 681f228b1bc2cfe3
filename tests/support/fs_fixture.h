// A phone open on a virtual PC for the file system and seem operations: what
// the phone received, and a way to have it answer a script of replies.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "api/Corvane.h"
#include "support/link_fixture.h"

class PhoneOpenTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        OpenPhone();
    }

    // Payloads of the commands with this code that reached the phone.
    std::vector<std::vector<uint8_t>> Payloads(uint16_t code) {
        std::vector<std::vector<uint8_t>> out;
        for (auto& c : phone().commands())
            if (c.code == code) out.push_back(c.payload);
        return out;
    }
    std::vector<std::vector<uint8_t>> FsPayloads() { return Payloads(0x004A); }

    // The phone answers commands with this code from the script, in order; once
    // the script is spent, with the single byte 01.
    void Script(uint16_t code, std::vector<PhoneReply> replies) {
        auto queue = std::make_shared<std::deque<PhoneReply>>(replies.begin(), replies.end());
        phone().setHandler(code, [queue](const std::vector<uint8_t>&) {
            if (queue->empty()) return PhoneReply::Status(1);
            PhoneReply r = queue->front();
            queue->pop_front();
            return r;
        });
    }
    void ScriptFs(std::vector<PhoneReply> replies) { Script(0x004A, std::move(replies)); }

    // No phone open: nothing may reach the driver.
    void ClosePhone() {
        libState.deviceHandle = PLATFORM_NO_HANDLE;
        pc().clearCalls();
    }
    size_t DriverRequestCount() { return DriverRequests().size(); }
};

inline std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// `n` bytes that differ from their neighbours and from other files' bytes.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> out(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& b : out) {
        x = x * 1103515245u + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}
