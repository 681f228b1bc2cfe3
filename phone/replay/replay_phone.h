// A phone that answers from a capture: the virtual phone's stand-in when a
// session recorded elsewhere (on a real phone, or on the virtual one) is
// played back to the library.
//
// Each command packet the library sends is matched with the capture's next
// command by its command code and payload (not by its sequence number: the
// library counts from its own start). A match is answered as the capture
// shows: the recorded poll replies in their order (the last one again when the
// library polls more often), then the recorded read reply, with its sequence
// number moved by as much as the library's numbering differs from the
// capture's, so that a reply that answered another command still does. The
// first command that differs, or that the capture does not have, is a
// divergence: it is described with both sides decoded, and from then on every
// request stalls.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture_reader/p2k_exchanges.h"
#include "platform/virtual/virtual_pc.h"

class ReplayPhone : public vpc::UsbFunction {
public:
    explicit ReplayPhone(std::vector<capture::P2kExchange> exchanges);

    bool controlOut(const vpc::ControlSetup& setup, const uint8_t* data, size_t length) override;
    bool controlIn(const vpc::ControlSetup& setup, std::vector<uint8_t>& reply) override;

    // Told after every command packet, with the progress and any divergence.
    void setObserver(std::function<void(const ReplayPhone&)> observer);

    size_t commandsRecorded() const { return exchanges_.size(); }
    size_t commandsMatched() const;
    bool diverged() const;
    // The first divergence: which command (counted from 1) and both sides; empty while none.
    std::string divergence() const;
    size_t divergedAt() const;  // the command's number, 0 while none

private:
    void diverge(size_t number, const std::string& text);
    const capture::P2kExchange* current() const;

    std::vector<capture::P2kExchange> exchanges_;
    mutable std::recursive_mutex mutex_;
    size_t next_ = 0;        // the capture's next command
    bool answering_ = false;  // the latest command matched; its polls and read follow
    size_t pollsAnswered_ = 0;
    int sequenceShift_ = 0;  // the library's sequence number less the capture's
    size_t divergedAt_ = 0;
    std::string divergence_;
    std::function<void(const ReplayPhone&)> observer_;
};

// The report of a replay: "replayed N of M commands" and the divergence, if any.
std::string ReplayReport(const ReplayPhone& phone);
