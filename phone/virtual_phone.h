// The virtual phone: the device side of the P2K command protocol.
//
// It decodes each command packet that reaches its command interface (sequence
// number, command code, payload length, payload), answers it through a handler
// for the command code, queues the reply, answers polls with the count and size
// of the replies waiting, and hands each reply out with the reply head that the
// library checks. It moves between modes as a phone does (command, modem,
// memory card, flash) through its host. Tests can make it misbehave.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "phone/modem_at.h"
#include "phone/phone_file_system.h"
#include "phone/phone_host.h"
#include "phone/phone_reply.h"
#include "phone/phone_storage.h"
#include "platform/virtual/virtual_pc.h"

// The virtual phone's own diagnostic command: answers its payload back (class 8).
constexpr uint16_t PHONE_CMD_ECHO = 0x0FFE;
// The interface the library addresses its command, poll and read requests to.
constexpr uint16_t DEFAULT_COMMAND_INTERFACE = 8;

using CommandHandler = std::function<PhoneReply(const std::vector<uint8_t>& payload)>;

struct ReceivedCommand {
    uint16_t sequence = 0;
    uint16_t code = 0;
    uint16_t declaredLength = 0;  // the payload length field of the head
    std::vector<uint8_t> payload;
    uint64_t timeMs = 0;
};

// A way to spoil the reply to one command.
struct ReplyFault {
    bool never = false;                         // no reply at all
    std::optional<uint32_t> delayMs;            // reply waits this long before a poll sees it
    std::optional<uint16_t> sequence;           // another sequence number
    std::optional<uint8_t> byte0;               // another first byte
    bool clearReplyFlag = false;                // bit 15 of bytes 6-7 cleared
    std::optional<uint8_t> replyClass;          // another class
    std::optional<uint16_t> totalLength;        // L (bytes 4-5) other than 8 + D
    std::optional<uint16_t> dataLength;         // D (bytes 10-11) other than the data's size
    int sizeChange = 0;                         // bytes added (zeros) to or cut from the transfer's end
};

// The freedom the protocol leaves a phone, taken on request: a library that is
// right about the protocol works the same with any of it.
struct PhoneFreedom {
    bool ignoredBits = false;             // every bit the library must not examine set
    bool acknowledgeWithoutData = false;  // file system successes without data answered with class 6
    std::optional<uint8_t> failureStatus; // file system failures as this one byte (01 otherwise)
    uint16_t readSlack = 0;               // polls announce this many bytes more than the read brings
};

class VirtualPhone : public vpc::UsbFunction, public vpc::SerialSink, public vpc::DiskSink {
public:
    struct Timings {
        uint32_t goAwayMs = 20;        // after acknowledging a command that takes it away
        uint32_t reenumerateMs = 3000;  // from one mode to the next
        uint32_t restartMs = 8000;      // a restart, until command mode is back
    };

    VirtualPhone();
    ~VirtualPhone() override;

    void attachHost(PhoneHost* host);
    PhoneMode mode();
    // Shows the phone in a mode at once (setting up, plugging in, unplugging).
    void setMode(PhoneMode mode);

    void setHandler(uint16_t code, CommandHandler handler);
    // The file system and seems the phone keeps (in memory unless given one
    // made on a folder). Giving another closes the open file and forgets the
    // last search.
    void setStorage(std::shared_ptr<PhoneStorage> storage);
    std::shared_ptr<PhoneStorage> storage();
    void setFreedom(PhoneFreedom freedom);
    // Deviations of the requests that reached the phone from the protocol.
    std::vector<std::string> violations();
    void clearViolations();
    // The number its interface requests carry in wIndex: 8 as the library
    // addresses them, or the number of the interface a backend directs them to.
    void setCommandInterface(uint16_t number);
    // Entries per FS_SEARCH_RESULTS reply.
    void setListBatch(uint32_t entries);
    // The file open on the phone, if any, and its position.
    std::optional<std::string> openFile();
    uint32_t filePosition();
    void setTimings(Timings timings);
    // Every reply waits this long before a poll sees it.
    void setLatency(uint32_t ms);
    // Spoils the replies to the next `count` commands.
    void faultNextReplies(ReplyFault fault, int count = 1);
    // The next `count` seem writes each store their first data byte inverted,
    // and answer success as if all were well (a write spoiled on its way into
    // the phone's memory).
    void flipNextSeemWrites(int count);
    // The next `count` file writes each store their first data byte inverted,
    // and answer success (PhoneFileSystem::flipNextWrites).
    void flipNextFileWrites(int count) { fileSystem_.flipNextWrites(count); }
    // What the phone's files have cost so far (PhoneFileSystem::counts).
    PhoneFileSystem::FileCounts fileCounts() const { return fileSystem_.counts(); }
    // Sees (and may change, delay or drop) every reply transfer before it is queued.
    using ReplyHook = std::function<void(std::vector<uint8_t>& transfer, uint32_t& delayMs, bool& drop)>;
    void setReplyHook(ReplyHook hook);

    std::vector<ReceivedCommand> commands();
    void clearCommands();
    std::vector<std::string> modemLines();  // AT lines received in modem mode
    // The modem side's AT commands (phone books, messages), reached through
    // its modem port while the phone is in modem mode.
    ModemAt& modemAt();
    // Bytes from the PC on the modem port; the phone's answer (nothing when
    // it is not in modem mode).
    std::string modemPortReceived(const std::string& bytes);
    // The phone is unplugged when its modem port has answered `lines` command
    // lines in all: the answer to the last is never sent (a cable pulled in
    // the middle of a reply).
    void unplugAtModemLine(size_t lines);
    // The modem port stops answering (it takes bytes and says nothing) once
    // it has received `lines` command lines in all, until the phone next
    // enters modem mode: a phone that hangs in the middle of a reply.
    void silenceAtModemLine(size_t lines);
    // Entering modem mode: the modem side starts as after power-on.
    void modemPortOpened();
    size_t repliesWaiting();

    // The reply transfer for a command: the 14-byte head and the data.
    static std::vector<uint8_t> BuildReplyTransfer(uint16_t sequence, const PhoneReply& reply);

    // vpc::UsbFunction
    bool controlOut(const vpc::ControlSetup& setup, const uint8_t* data, size_t length) override;
    bool controlIn(const vpc::ControlSetup& setup, std::vector<uint8_t>& reply) override;
    void controlInDelivered(const vpc::ControlSetup& setup, const uint8_t* reply, size_t length) override;
    // vpc::SerialSink
    void serialReceived(const uint8_t* data, size_t length) override;
    // vpc::DiskSink
    void scsiCommand(const uint8_t* cdb, size_t length) override;

private:
    struct QueuedReply {
        uint64_t readyAtMs;
        std::vector<uint8_t> transfer;
    };

    // The last poll reply as the library received it: the read must follow from it.
    struct SeenPoll {
        bool pending = false;
        bool unknown = false;  // the library got no reply, or bytes the phone did not send
        uint8_t count = 0;
        uint16_t size = 0;
    };

    // request_checks.cpp
    void violation(const std::string& what);
    void checkControlOut(const vpc::ControlSetup& setup, const uint8_t* data, size_t length);
    void checkCommand(const vpc::ControlSetup& setup, const uint8_t* data, size_t length);
    void checkControlIn(const vpc::ControlSetup& setup);
    void checkRead(const vpc::ControlSetup& setup);

    void useFreedom(uint16_t code, const std::vector<uint8_t>& payload, PhoneReply& reply);
    void setIgnoredBits(std::vector<uint8_t>& transfer);
    void receiveCommand(const uint8_t* data, size_t length);
    PhoneReply answer(uint16_t code, const std::vector<uint8_t>& payload);
    void applyFault(const ReplyFault& fault, std::vector<uint8_t>& transfer, uint32_t& delayMs, bool& drop);
    // Leaves the present mode after `afterMs` and shows `next` after a further `laterMs`.
    void moveTo(PhoneMode next, uint32_t afterMs, uint32_t laterMs);
    uint64_t now();

    std::recursive_mutex mutex_;
    PhoneHost* host_ = nullptr;
    PhoneMode mode_ = PhoneMode::Off;
    uint64_t modeEpoch_ = 0;  // moves on with every mode change; stale transitions are dropped
    Timings timings_;
    uint32_t latencyMs_ = 0;
    std::vector<std::pair<uint16_t, CommandHandler>> handlers_;
    PhoneFileSystem fileSystem_;
    std::deque<ReplyFault> faults_;
    int seemWriteFlips_ = 0;
    ReplyHook replyHook_;
    std::deque<QueuedReply> replies_;
    PhoneFreedom freedom_;
    SeenPoll seenPoll_;
    uint16_t commandInterface_ = DEFAULT_COMMAND_INTERFACE;
    std::vector<std::string> violations_;
    std::vector<ReceivedCommand> commands_;
    std::string modemBuffer_;
    std::vector<std::string> modemLines_;
    std::unique_ptr<ModemAt> modemAt_;
    size_t unplugAtModemLine_ = 0;  // 0: never
    size_t silenceAtModemLine_ = 0;  // 0: never
    bool modemSilent_ = false;
};
