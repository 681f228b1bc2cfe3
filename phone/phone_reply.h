// A reply of the virtual phone: its class and its data.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Reply classes, in the top four bits of reply byte 8.
constexpr uint8_t REPLY_INVALID_OPCODE = 4;
constexpr uint8_t REPLY_BAD_PARAMETER = 5;
constexpr uint8_t REPLY_ACK = 6;
constexpr uint8_t REPLY_FAILURE = 7;
constexpr uint8_t REPLY_DATA = 8;

struct PhoneReply {
    uint8_t replyClass = REPLY_ACK;
    std::vector<uint8_t> data;

    static PhoneReply Ack() { return {REPLY_ACK, {}}; }
    static PhoneReply Data(std::vector<uint8_t> bytes) { return {REPLY_DATA, std::move(bytes)}; }
    static PhoneReply Status(uint8_t status) { return {REPLY_DATA, {status}}; }
    static PhoneReply BadParameter() { return {REPLY_BAD_PARAMETER, {}}; }
    static PhoneReply Failure() { return {REPLY_FAILURE, {}}; }
};
