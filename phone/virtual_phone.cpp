/*
 * Plays the device side of the P2K command protocol and of the phone's mode changes. A command
 * arrives through controlOut, receiveCommand decodes its head, answer finds the handler for its
 * code, and the reply is reshaped (freedom, ignored bits, a queued fault, the reply hook) before
 * it is queued with the time it becomes ready; controlIn then answers polls from the ready replies
 * and hands them out one per read. Mode changes go through moveTo, which has the host's timers
 * show Off and then the next mode, or through setMode at once; modeEpoch_ lets the newest change
 * win, and every change empties the reply queue. All state sits under one recursive mutex, which
 * handlers and nested calls take again.
 */
#include "phone/virtual_phone.h"

#include "phone/phone_seems.h"

#include <algorithm>
#include <cctype>

namespace {

// Values of bmRequestType: 0x41 is vendor, host to device, addressed to an interface; 0x40 the
// same addressed to the device.
constexpr uint8_t REQUEST_VENDOR_OUT_INTERFACE = 0x41;
constexpr uint8_t REQUEST_VENDOR_OUT_DEVICE = 0x40;
constexpr uint8_t REQUEST_COMMAND = 0x02;
constexpr uint8_t REQUEST_POLL = 0x00;
// REQUEST_READ and REQUEST_AT_MODE share 0x01; they are told apart by the request type, an IN
// request to the interface against an OUT request to the device.
constexpr uint8_t REQUEST_READ = 0x01;
constexpr uint8_t REQUEST_AT_MODE = 0x01;
constexpr uint16_t AT_MODE_INDEX = 0x0001;
constexpr size_t COMMAND_HEAD = 8;
// Four bytes of transfer head before the reply packet's own ten-byte head (length, sequence,
// class, a zero byte, data length, two zero bytes).
constexpr size_t REPLY_HEAD = 14;
constexpr uint8_t SCSI_SWITCH_TO_COMMAND = 0xD6;

constexpr uint16_t CMD_FLASH_MODE = 0x000D;
constexpr uint16_t CMD_RESTART = 0x0022;
constexpr uint16_t CMD_SUSPEND = 0x0036;

// Reads two bytes big-endian; callers make sure both exist.
uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

// Writes the low 16 bits big-endian and drops the rest: 0x18005 becomes 80 05.
void PutBig16(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    v[at] = static_cast<uint8_t>(value >> 8);
    v[at + 1] = static_cast<uint8_t>(value);
}

// The cast to unsigned char keeps bytes above 0x7F valid arguments to std::tolower.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const char* PhoneModeName(PhoneMode mode) {
    switch (mode) {
        case PhoneMode::Off: return "off";
        case PhoneMode::Command: return "command";
        case PhoneMode::Modem: return "modem";
        case PhoneMode::MemoryCard: return "memory card";
        case PhoneMode::Flash: return "flash";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Registers the default handler for each command code listed below; setHandler replaces one by
// code. The phone starts with an in-memory storage.
VirtualPhone::VirtualPhone() : fileSystem_(std::make_shared<PhoneStorage>()) {
    handlers_.push_back({PHONE_CMD_FILESYSTEM, [this](const std::vector<uint8_t>& payload) {
                             return fileSystem_.answer(payload);
                         }});
    handlers_.push_back({PHONE_CMD_SEEM_READ, [this](const std::vector<uint8_t>& payload) {
                             return PhoneSeemRead(*fileSystem_.storage(), payload);
                         }});
    handlers_.push_back({PHONE_CMD_SEEM_WRITE, [this](const std::vector<uint8_t>& payload) {
                             // Handlers run inside receiveCommand with this lock already held; the
                             // mutex is recursive, so taking it again is allowed.
                             std::lock_guard lk(mutex_);
                             // A write with no byte past the seem head is passed through untouched
                             // and does not use up a flip.
                             if (seemWriteFlips_ == 0 || payload.size() <= SEEM_HEAD_SIZE)
                                 return PhoneSeemWrite(*fileSystem_.storage(), payload);
                             --seemWriteFlips_;
                             std::vector<uint8_t> spoiled = payload;
                             // Inverts the first data byte; whatever PhoneSeemWrite answers goes
                             // back as it would for an unspoiled write.
                             spoiled[SEEM_HEAD_SIZE] ^= 0xFF;
                             return PhoneSeemWrite(*fileSystem_.storage(), spoiled);
                         }});
    handlers_.push_back({PHONE_CMD_ECHO, [](const std::vector<uint8_t>& payload) {
                             return PhoneReply::Data(payload);
                         }});
    handlers_.push_back({CMD_SUSPEND, [](const std::vector<uint8_t>&) { return PhoneReply::Ack(); }});
    handlers_.push_back({CMD_RESTART, [this](const std::vector<uint8_t>&) {
                             // moveTo only schedules, so this acknowledgement is queued first and
                             // can still be polled and read during goAwayMs before the phone goes
                             // Off; command mode returns restartMs later.
                             moveTo(PhoneMode::Command, timings_.goAwayMs, timings_.restartMs);
                             return PhoneReply::Ack();
                         }});
    handlers_.push_back({CMD_FLASH_MODE, [this](const std::vector<uint8_t>&) {
                             // As with the restart: the acknowledgement gets out, then the phone
                             // leaves and shows flash mode reenumerateMs later.
                             moveTo(PhoneMode::Flash, timings_.goAwayMs, timings_.reenumerateMs);
                             return PhoneReply::Ack();
                         }});
}

VirtualPhone::~VirtualPhone() = default;

// The host's clock; 0 while no host is attached.
uint64_t VirtualPhone::now() { return host_ ? host_->nowMs() : 0; }

void VirtualPhone::attachHost(PhoneHost* host) {
    std::lock_guard lk(mutex_);
    host_ = host;
}

PhoneMode VirtualPhone::mode() {
    std::lock_guard lk(mutex_);
    return mode_;
}

void VirtualPhone::setMode(PhoneMode mode) {
    auto change = [this, mode] {
        PhoneHost* host;
        {
            std::lock_guard lk(mutex_);
            // Bumping the epoch cancels any moveTo step still scheduled, since each step compares
            // the epoch it was made with; replies queued in the old mode are thrown away.
            ++modeEpoch_;
            mode_ = mode;
            replies_.clear();
            host = host_;
        }
        // present is called after the phone's lock is released.
        if (host) host->present(mode);
    };
    // The host's lock comes first, the phone's second: the host's threads call
    // the phone while holding theirs.
    PhoneHost* host = nullptr;
    {
        // The host pointer is read and the lock dropped before exclusively is called, so the
        // phone's lock is never held while the host's is taken.
        std::lock_guard lk(mutex_);
        host = host_;
    }
    if (host) {
        host->exclusively(change);
    } else {
        change();
    }
}

void VirtualPhone::setHandler(uint16_t code, CommandHandler handler) {
    std::lock_guard lk(mutex_);
    // answer takes the first entry with a code, so replacing in place keeps one handler per code.
    for (auto& h : handlers_)
        if (h.first == code) {
            h.second = std::move(handler);
            return;
        }
    handlers_.push_back({code, std::move(handler)});
}

void VirtualPhone::setStorage(std::shared_ptr<PhoneStorage> storage) {
    std::lock_guard lk(mutex_);
    // The phone books are kept beside the files when the storage is a folder.
    modemAt_ = std::make_unique<ModemAt>(ModemSample_Content(), storage ? storage->folder() : std::filesystem::path());
    fileSystem_.setStorage(std::move(storage));
}

ModemAt& VirtualPhone::modemAt() {
    std::lock_guard lk(mutex_);
    // Created on first use, with no folder, when setStorage has not been called.
    if (!modemAt_) modemAt_ = std::make_unique<ModemAt>(ModemSample_Content());
    return *modemAt_;
}

std::string VirtualPhone::modemPortReceived(const std::string& bytes) {
    std::lock_guard lk(mutex_);
    // Outside modem mode, or once silenced, bytes are taken and nothing is answered.
    if (mode_ != PhoneMode::Modem || modemSilent_) return {};
    const std::string reply = modemAt().receive(bytes);
    if (silenceAtModemLine_ != 0 && modemAt().linesAnswered() >= silenceAtModemLine_) {
        // Each threshold goes back to 0 when it fires, so it acts once.
        silenceAtModemLine_ = 0;
        modemSilent_ = true;
        modemAt().note("silent");
        return {};
    }
    // Without a host no unplug can be scheduled, and the answer goes out as usual.
    if (unplugAtModemLine_ == 0 || modemAt().linesAnswered() < unplugAtModemLine_ || host_ == nullptr) return reply;
    unplugAtModemLine_ = 0;
    // Not here: the port's own thread is inside this call, and the unplug
    // closes the port and waits for that thread.
    host_->schedule(0, [this] {
        // Runs on the host's timer, where setMode can take the host's lock before the phone's.
        setMode(PhoneMode::Off);
        modemAt().note("unplugged");
    });
    return {};
}

void VirtualPhone::silenceAtModemLine(size_t lines) {
    std::lock_guard lk(mutex_);
    silenceAtModemLine_ = lines;
}

void VirtualPhone::unplugAtModemLine(size_t lines) {
    std::lock_guard lk(mutex_);
    unplugAtModemLine_ = lines;
}

void VirtualPhone::modemPortOpened() {
    std::lock_guard lk(mutex_);
    // Clears the silence; silenceAtModemLine_ was already reset when it fired, so the port keeps
    // answering until a new threshold is set.
    modemSilent_ = false;
    modemAt().reset();
}

std::shared_ptr<PhoneStorage> VirtualPhone::storage() {
    std::lock_guard lk(mutex_);
    return fileSystem_.storage();
}

void VirtualPhone::setListBatch(uint32_t entries) {
    std::lock_guard lk(mutex_);
    fileSystem_.setListBatch(entries);
}

std::optional<std::string> VirtualPhone::openFile() {
    std::lock_guard lk(mutex_);
    return fileSystem_.openFile();
}

uint32_t VirtualPhone::filePosition() {
    std::lock_guard lk(mutex_);
    return fileSystem_.position();
}

void VirtualPhone::setTimings(Timings timings) {
    std::lock_guard lk(mutex_);
    timings_ = timings;
}

void VirtualPhone::setLatency(uint32_t ms) {
    std::lock_guard lk(mutex_);
    latencyMs_ = ms;
}

void VirtualPhone::faultNextReplies(ReplyFault fault, int count) {
    std::lock_guard lk(mutex_);
    // Faults pile up in order, one used per command; a count of 0 or less adds none.
    for (int i = 0; i < count; ++i) faults_.push_back(fault);
}

void VirtualPhone::flipNextSeemWrites(int count) {
    std::lock_guard lk(mutex_);
    // Replaces any earlier count rather than adding to it.
    seemWriteFlips_ = count;
}

void VirtualPhone::setReplyHook(ReplyHook hook) {
    std::lock_guard lk(mutex_);
    replyHook_ = std::move(hook);
}

std::vector<ReceivedCommand> VirtualPhone::commands() {
    // Copies under the lock, so a caller on another thread gets a consistent list.
    std::lock_guard lk(mutex_);
    return commands_;
}

void VirtualPhone::clearCommands() {
    std::lock_guard lk(mutex_);
    commands_.clear();
}

std::vector<std::string> VirtualPhone::modemLines() {
    std::lock_guard lk(mutex_);
    return modemLines_;
}

size_t VirtualPhone::repliesWaiting() {
    std::lock_guard lk(mutex_);
    return replies_.size();
}

// Transfer layout: byte 0 = 1 (one reply in this transfer), byte 1 = 0,
// bytes 2-3 = the bytes that follow them, then the reply packet: its length L
// (head and data), the reply flag with the sequence number, the class in the
// top bits of byte 8, byte 9 = 0, the data length D, two zero bytes, the data.
std::vector<uint8_t> VirtualPhone::BuildReplyTransfer(uint16_t sequence, const PhoneReply& reply) {
    // Example: sequence 0x1234, class 8 and 3 data bytes give 17 bytes: 01 00 00 0D, L 00 0B, 82
    // 34 (the sequence's top four bits dropped, bit 15 set), 80, 00, 00 03, 00 00, then the data.
    const size_t dataLength = reply.data.size();
    std::vector<uint8_t> t(REPLY_HEAD + dataLength, 0);
    t[0] = 1;
    PutBig16(t, 2, static_cast<uint32_t>(dataLength + 10));
    PutBig16(t, 4, static_cast<uint32_t>(dataLength + 8));
    PutBig16(t, 6, 0x8000u | (sequence & 0x0FFFu));
    // Only the low four bits of the class survive the shift into byte 8.
    t[8] = static_cast<uint8_t>(reply.replyClass << 4);
    PutBig16(t, 10, static_cast<uint32_t>(dataLength));
    std::copy(reply.data.begin(), reply.data.end(), t.begin() + REPLY_HEAD);
    return t;
}

bool VirtualPhone::controlOut(const vpc::ControlSetup& setup, const uint8_t* data, size_t length) {
    std::lock_guard lk(mutex_);
    // The checks run in every mode and before the mode test, so a request the phone refuses still
    // leaves its violations.
    checkControlOut(setup, data, length);
    // Outside command mode every control-out request is refused with false.
    if (mode_ != PhoneMode::Command) return false;
    if (setup.requestType == REQUEST_VENDOR_OUT_INTERFACE && setup.request == REQUEST_COMMAND) {
        receiveCommand(data, length);
        return true;
    }
    if (setup.requestType == REQUEST_VENDOR_OUT_DEVICE && setup.request == REQUEST_AT_MODE &&
        setup.index == AT_MODE_INDEX) {
        moveTo(PhoneMode::Modem, 0, timings_.reenumerateMs);
        return true;
    }
    return false;
}

void VirtualPhone::receiveCommand(const uint8_t* data, size_t length) {
    // Too short for a head: nothing is recorded or queued, so no poll will announce a reply.
    if (length < COMMAND_HEAD) return;  // not a command: nothing to answer
    ReceivedCommand command;
    // The top four bits of the sequence and code are dropped here; checkCommand reports them as
    // violations.
    command.sequence = Big16(data) & 0x0FFF;
    command.code = Big16(data + 2) & 0x0FFF;
    command.declaredLength = Big16(data + 4);
    // Only the declared payload bytes are kept, and bytes past them are ignored. With 12 bytes
    // sent and 6 declared, 4 are carried and the reply below is BadParameter; with 6 declared in
    // 20 bytes, the handler gets 6.
    const size_t carried = std::min<size_t>(command.declaredLength, length - COMMAND_HEAD);
    command.payload.assign(data + COMMAND_HEAD, data + COMMAND_HEAD + carried);
    command.timeMs = now();
    // Every decoded command is recorded, including those answered with BadParameter.
    commands_.push_back(command);

    PhoneReply reply = command.declaredLength > length - COMMAND_HEAD
                                 ? PhoneReply::BadParameter()
                                 : answer(command.code, command.payload);
    // The freedom works on the PhoneReply before the transfer is built; the ignored bits go on
    // after, and a fault after those, so a fault's fields (sequence, class) overwrite bits set
    // there.
    useFreedom(command.code, command.payload, reply);
    std::vector<uint8_t> transfer = BuildReplyTransfer(command.sequence, reply);
    if (freedom_.ignoredBits) setIgnoredBits(transfer);
    uint32_t delayMs = latencyMs_;
    bool drop = false;
    if (!faults_.empty()) {
        // One fault is used up per command, even one that drops the reply.
        applyFault(faults_.front(), transfer, delayMs, drop);
        faults_.pop_front();
    }
    // The hook sees the transfer as the fault left it and has the last word on delay and drop.
    if (replyHook_) replyHook_(transfer, delayMs, drop);
    // A dropped reply is never queued, so no poll counts it; the rest become ready delayMs after
    // now.
    if (!drop) replies_.push_back({now() + delayMs, std::move(transfer)});
}

// The file system's status replies in the other forms the protocol allows:
// success as an acknowledgement without data, failure as one byte of any value.
// Only for the sub-commands whose replies are statuses.
void VirtualPhone::useFreedom(uint16_t code, const std::vector<uint8_t>& payload, PhoneReply& reply) {
    // Byte 3 of the file-system payload picks the sub-command; these are the ones whose replies
    // are statuses, and the first three payload bytes must be zero.
    static const uint8_t kStatusReplied[] = {0x00, 0x02, 0x03, 0x04, 0x05, 0x0E, 0x0F};
    if (code != PHONE_CMD_FILESYSTEM || payload.size() < 4 || payload[0] || payload[1] || payload[2]) return;
    if (std::find(std::begin(kStatusReplied), std::end(kStatusReplied), payload[3]) == std::end(kStatusReplied))
        return;
    // Success is a data reply of exactly 00 00 and failure one of exactly 01; any other reply is
    // left alone.
    const bool success = reply.replyClass == REPLY_DATA && reply.data == std::vector<uint8_t>{0x00, 0x00};
    const bool failure = reply.replyClass == REPLY_DATA && reply.data == std::vector<uint8_t>{0x01};
    if (success && freedom_.acknowledgeWithoutData) reply = PhoneReply::Ack();
    // With failureStatus set, a 01 failure becomes PhoneReply::Status of that byte.
    if (failure && freedom_.failureStatus) reply = PhoneReply::Status(*freedom_.failureStatus);
}

// Sets what the library must not examine: transfer bytes 1-3, bits 12-14 of
// bytes 6-7, the low half of byte 8, byte 9 and bytes 12-13.
void VirtualPhone::setIgnoredBits(std::vector<uint8_t>& t) {
    // Byte 6 gets 0x70, bits 12-14 of the big-endian word at 6-7, leaving the reply flag (bit 15)
    // and the 12-bit sequence as they are; bytes 4-5 (L) and 10-11 (D) stay exact.
    const auto set = [&t](size_t at, uint8_t bits) {
        // Bits are only ever added, and a byte past the transfer's end is skipped.
        if (at < t.size()) t[at] |= bits;
    };
    set(1, 0xFF);
    set(2, 0xC3);
    set(3, 0x3C);
    set(6, 0x70);
    set(8, 0x0F);
    set(9, 0xFF);
    set(12, 0xFF);
    set(13, 0xFF);
}

void VirtualPhone::setFreedom(PhoneFreedom freedom) {
    std::lock_guard lk(mutex_);
    freedom_ = freedom;
}

PhoneReply VirtualPhone::answer(uint16_t code, const std::vector<uint8_t>& payload) {
    // The first entry for the code answers; handlers run with the phone's lock held.
    for (auto& [handled, handler] : handlers_)
        if (handled == code) return handler(payload);
    // An unknown code gets an invalid-opcode reply with no data.
    return {REPLY_INVALID_OPCODE, {}};
}

void VirtualPhone::applyFault(const ReplyFault& f, std::vector<uint8_t>& t, uint32_t& delayMs, bool& drop) {
    // never sets drop outright, so a fault without it lets the reply through.
    drop = f.never;
    if (f.delayMs) delayMs = *f.delayMs;
    if (f.byte0) t[0] = *f.byte0;
    // Written the way BuildReplyTransfer writes it: 12 bits of sequence with the reply flag set.
    if (f.sequence) PutBig16(t, 6, 0x8000u | (*f.sequence & 0x0FFFu));
    // Comes after the sequence, so the flag is cleared even on a replaced sequence.
    if (f.clearReplyFlag) t[6] &= 0x7F;
    // Replaces all of byte 8, including low bits setIgnoredBits may have set.
    if (f.replyClass) t[8] = static_cast<uint8_t>(*f.replyClass << 4);
    if (f.totalLength) PutBig16(t, 4, *f.totalLength);
    if (f.dataLength) PutBig16(t, 10, *f.dataLength);
    if (f.sizeChange > 0) t.resize(t.size() + static_cast<size_t>(f.sizeChange), 0);
    // A cut never goes below empty: -20 on a 17-byte transfer leaves 0 bytes.
    if (f.sizeChange < 0) t.resize(t.size() - std::min(t.size(), static_cast<size_t>(-f.sizeChange)));
}

bool VirtualPhone::controlIn(const vpc::ControlSetup& setup, std::vector<uint8_t>& reply) {
    std::lock_guard lk(mutex_);
    // As in controlOut, checked before the mode test.
    checkControlIn(setup);
    if (mode_ != PhoneMode::Command) return false;
    const uint64_t t = now();
    if (setup.request == REQUEST_POLL) {
        uint32_t waiting = 0;
        uint32_t size = 0;
        for (auto& r : replies_) {
            if (r.readyAtMs > t) continue;
            ++waiting;
            // The size sums each ready reply's L (bytes 4-5), not its transfer size. One ready
            // reply with 3 data bytes gives count 1 and size 11; the read that follows asks
            // 2*1+11+4 = 17 bytes, the whole transfer.
            size += r.transfer.size() >= 6 ? Big16(r.transfer.data() + 4) : 0;
        }
        // readSlack is added only when something waits, so an empty poll still announces zero.
        if (waiting != 0) size += freedom_.readSlack;
        // The count is capped at 255 and the size keeps its low 16 bits.
        reply = {0, static_cast<uint8_t>(std::min<uint32_t>(waiting, 255)),
                 static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 0, 0, 0};
        if (freedom_.ignoredBits) {
            // Only the count (byte 1) and the size (bytes 2-3) are the library's.
            reply[0] = 0xA5;
            for (size_t i = 4; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0x5A + i);
        }
        return true;
    }
    if (setup.request == REQUEST_READ) {
        // Hands out the oldest reply that is ready, one per read.
        for (auto it = replies_.begin(); it != replies_.end(); ++it) {
            // A reply not yet ready is skipped, so a later reply with a shorter delay can be
            // handed out before it.
            if (it->readyAtMs > t) continue;
            reply = std::move(it->transfer);
            replies_.erase(it);
            return true;
        }
        // With nothing ready, the read succeeds with no data.
        reply.clear();
        return true;
    }
    return false;
}

void VirtualPhone::serialReceived(const uint8_t* data, size_t length) {
    std::lock_guard lk(mutex_);
    // Bytes outside modem mode are dropped; a half line already buffered stays for the next call.
    if (mode_ != PhoneMode::Modem) return;
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(data[i]);
        // CR ends a line and LF is skipped, so CRLF and a bare CR each end one line.
        if (c == '\n') continue;
        if (c != '\r') {
            modemBuffer_.push_back(c);
            continue;
        }
        const std::string line = modemBuffer_;
        modemBuffer_.clear();
        // Every line is recorded as received; only the lowercase copy is compared, so AT+MODE=8
        // and at+mode=8 both switch.
        modemLines_.push_back(line);
        const std::string command = Lower(line);
        // moveTo only schedules, so mode_ stays modem and later lines in the same bytes are still
        // read.
        if (command == "at+mode=8") moveTo(PhoneMode::Command, 0, timings_.reenumerateMs);
        if (command == "at+mode=24") moveTo(PhoneMode::MemoryCard, 0, timings_.reenumerateMs);
    }
}

void VirtualPhone::scsiCommand(const uint8_t* cdb, size_t length) {
    std::lock_guard lk(mutex_);
    if (mode_ != PhoneMode::MemoryCard || length == 0) return;
    // Only the CDB's first byte is looked at.
    if (cdb[0] == SCSI_SWITCH_TO_COMMAND) moveTo(PhoneMode::Command, 0, timings_.reenumerateMs);
}

// Called with the phone's lock held; the host is reached only from the timers
// it runs, which take the phone's lock after the host's.
void VirtualPhone::moveTo(PhoneMode next, uint32_t afterMs, uint32_t laterMs) {
    // Without a host no change is scheduled, and the mode stays as it is.
    if (host_ == nullptr) return;
    // Both steps carry this epoch; a later setMode or moveTo bumps modeEpoch_ and cancels
    // whichever of them has not run.
    const uint64_t epoch = ++modeEpoch_;
    auto step = [this, epoch](PhoneMode mode) {
        PhoneHost* host;
        {
            std::lock_guard lk(mutex_);
            if (epoch != modeEpoch_) return;  // another change came first
            mode_ = mode;
            replies_.clear();
            host = host_;
        }
        // The host is read inside the lock and present called outside it, as in setMode.
        host->present(mode);
    };
    PhoneHost* host = host_;
    // Two timers: with restart timings 20 and 8000, the phone shows Off 20 ms after the command
    // and command mode 8000 ms after that. Each step empties the reply queue.
    host->schedule(afterMs, [host, step, next, laterMs] {
        step(PhoneMode::Off);
        host->schedule(laterMs, [step, next] { step(next); });
    });
}
