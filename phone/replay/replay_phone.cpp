/*
 * Acts as a phone for a library by answering its USB control transfers from a capture of
 * exchanges, in order. controlOut matches each command against the next recorded one and, on a
 * match, makes that exchange current. controlIn then answers polls and a single read from it, with
 * the reply's sequence field shifted to the library's numbering. The first mismatch is kept as the
 * divergence and stops all further answering. All state sits behind one mutex, and the observer is
 * called after it is released.
 */
#include "phone/replay/replay_phone.h"

namespace {

constexpr uint8_t COMMAND_TYPE = 0x41, COMMAND_REQUEST = 0x02;
constexpr uint8_t IN_TYPE = 0xC1, POLL_REQUEST = 0x00, READ_REQUEST = 0x01;
constexpr size_t HEAD_SIZE = 8;
constexpr size_t REPLY_SEQUENCE_AT = 6;
constexpr uint16_t SEQUENCE_MASK = 0x0FFF;

uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

std::string Ordinal(size_t number) { return "command " + std::to_string(number); }

}  // namespace

ReplayPhone::ReplayPhone(std::vector<capture::P2kExchange> exchanges) : exchanges_(std::move(exchanges)) {}

void ReplayPhone::setObserver(std::function<void(const ReplayPhone&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

size_t ReplayPhone::commandsMatched() const {
    std::lock_guard lock(mutex_);
    // Commands are numbered from 1, so a divergence at command 5 means 4 matched. Before any
    // divergence, next_ commands have matched.
    return divergedAt_ != 0 ? divergedAt_ - 1 : next_;
}

bool ReplayPhone::diverged() const { return divergedAt() != 0; }

std::string ReplayPhone::divergence() const {
    std::lock_guard lock(mutex_);
    return divergence_;
}

size_t ReplayPhone::divergedAt() const {
    std::lock_guard lock(mutex_);
    return divergedAt_;
}

// The caller holds the lock. This gives null before the first match, after the read is answered,
// or after a divergence.
const capture::P2kExchange* ReplayPhone::current() const {
    return answering_ && next_ > 0 ? &exchanges_[next_ - 1] : nullptr;
}

// The caller holds the lock. Answering always stops, but only the first divergence keeps its
// number and text.
void ReplayPhone::diverge(size_t number, const std::string& text) {
    answering_ = false;
    if (divergedAt_ != 0) return;
    divergedAt_ = number;
    divergence_ = text;
}

bool ReplayPhone::controlOut(const vpc::ControlSetup& setup, const uint8_t* data, size_t length) {
    std::unique_lock lock(mutex_);
    // Transfers other than commands are accepted untouched until a divergence.
    if (setup.requestType != COMMAND_TYPE || setup.request != COMMAND_REQUEST) return divergedAt_ == 0;
    if (divergedAt_ != 0) return false;
    const size_t number = next_ + 1;
    uint16_t sequence = 0, code = 0;
    std::vector<uint8_t> payload;
    // A transfer shorter than the head leaves code 0 and an empty payload, which are then compared
    // with the recording.
    if (length >= HEAD_SIZE) {
        sequence = Big16(data) & SEQUENCE_MASK;
        code = Big16(data + 2) & SEQUENCE_MASK;
        payload.assign(data + HEAD_SIZE, data + length);
    }
    const std::string sent = capture::DescribeCommand(code, payload);
    if (next_ >= exchanges_.size()) {
        diverge(number, Ordinal(number) + ": the capture ends after " + std::to_string(exchanges_.size()) +
                            " commands\n  library: " + sent);
    } else {
        const capture::P2kExchange& recorded = exchanges_[next_];
        if (recorded.command != code || recorded.payload != payload) {
            diverge(number, Ordinal(number) + " (frame " + std::to_string(recorded.frame) +
                                " of the capture) differs\n  capture: " +
                                capture::DescribeCommand(recorded.command, recorded.payload) +
                                "\n  library: " + sent);
        } else {
            ++next_;
            answering_ = true;
            pollsAnswered_ = 0;
            // If the library sends sequence 0x005 where the capture had 0x102, the shift is -0xFD.
            // controlIn turns a reply's 0x102 back into 0x005.
            sequenceShift_ = static_cast<int>(sequence) - static_cast<int>(recorded.sequence);
        }
    }
    // Reports the transfer as taken unless there was a divergence or the matched exchange's
    // recorded send ended with a nonzero status. Short-circuiting skips the index whenever there
    // is a divergence.
    const bool taken = divergedAt_ == 0 && (!exchanges_[next_ - 1].send.ended || exchanges_[next_ - 1].send.status == 0);
    // The observer is copied and called unlocked, so it can use the locking getters without
    // deadlocking on the non-recursive mutex.
    auto observer = observer_;
    lock.unlock();
    if (observer) observer(*this);
    return taken;
}

bool ReplayPhone::controlIn(const vpc::ControlSetup& setup, std::vector<uint8_t>& reply) {
    std::lock_guard lock(mutex_);
    const capture::P2kExchange* exchange = current();
    if (setup.requestType != IN_TYPE || exchange == nullptr) return false;
    if (setup.request == POLL_REQUEST) {
        if (exchange->polls.empty()) return false;
        // Polls beyond the recorded ones repeat the last one, so with 3 recorded, the fifth poll
        // gets the third.
        const capture::RequestEnd& poll = exchange->polls[std::min(pollsAnswered_, exchange->polls.size() - 1)];
        ++pollsAnswered_;
        if (poll.status != 0) return false;
        reply = poll.data;
        return true;
    }
    if (setup.request != READ_REQUEST) return false;
    // The read must match the recorded reply count and length exactly. Otherwise the divergence is
    // put on the current command, next_.
    if (!exchange->readMade || setup.value != exchange->readValue || setup.length != exchange->readLength) {
        diverge(next_, Ordinal(next_) + ": the library's read asks for " + std::to_string(setup.value) +
                           " replies, " + std::to_string(setup.length) + " bytes; the capture's " +
                           (exchange->readMade ? "asked for " + std::to_string(exchange->readValue) + " replies, " +
                                                     std::to_string(exchange->readLength) + " bytes"
                                               : "made no read"));
        return false;
    }
    // Cleared before the status check, so each command answers at most one read.
    answering_ = false;
    if (!exchange->read.ended || exchange->read.status != 0) return false;
    reply = exchange->read.data;
    if (reply.size() >= REPLY_SEQUENCE_AT + 2) {
        uint8_t* word = reply.data() + REPLY_SEQUENCE_AT;
        const uint16_t value = Big16(word);
        // The shift is added modulo 0x1000 and the top four bits are kept, so the field wraps
        // within the sequence range.
        const uint16_t moved = static_cast<uint16_t>((value & SEQUENCE_MASK) + sequenceShift_) & SEQUENCE_MASK;
        const uint16_t result = static_cast<uint16_t>((value & ~SEQUENCE_MASK) | moved);
        word[0] = static_cast<uint8_t>(result >> 8);
        word[1] = static_cast<uint8_t>(result);
    }
    return true;
}

std::string ReplayReport(const ReplayPhone& phone) {
    std::string report = "replayed " + std::to_string(phone.commandsMatched()) + " of " +
                         std::to_string(phone.commandsRecorded()) + " commands\n";
    if (phone.diverged()) report += "diverged at " + phone.divergence() + "\n";
    return report;
}
