// What every fuzz target shares: a virtual PC (virtual clock) with a phone
// plugged in whose driver and replies follow the fuzzer's script, caller
// buffers with guard bytes around them, and the invariant checks.
//
// The script decides, request by request, what the phone maker's driver does
// (pass the request to the phone, fail it, never complete it, complete it late,
// report a false count, or hand back bytes of its own), and, reply by reply,
// what the phone does with its answer (drop it, delay it, change bytes in it,
// cut or lengthen it, or send other bytes altogether). Every run checks: no
// fault (the sanitizers), results within their function's set, caller buffers
// untouched outside their stated size and on failure, every driver request
// ended within its time-out, and nothing leaked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/library_state.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_ops.h"
#include "phone/pc_phone_host.h"
#include "support/request_budget.h"

// Stops the run with a message; libFuzzer keeps the input as a crash.
[[noreturn]] void FuzzFail(const char* format, ...);
#define FUZZ_CHECK(condition, ...)                 \
    do {                                           \
        if (!(condition)) FuzzFail(__VA_ARGS__);   \
    } while (0)

// A caller's buffer of `size` bytes with guard bytes on both sides.
class GuardedArea {
public:
    static constexpr size_t kGuard = 32;
    static constexpr uint8_t kGuardByte = 0xA5;

    GuardedArea(size_t size, uint8_t fill);
    uint8_t* data() { return block_.get() + kGuard; }
    size_t size() const { return size_; }
    bool guardsIntact() const;
    // The bytes from `from` to the end still hold the fill.
    bool unchangedFrom(size_t from) const;
    bool unchanged() const { return unchangedFrom(0); }
    uint32_t word() const;  // the first four bytes as a machine word

private:
    size_t size_;
    uint8_t fill_;
    std::unique_ptr<uint8_t[]> block_;
};

// The longest a command transaction can take in virtual time: the send's
// time-out, polling until the budget (tested after a poll that may itself run
// to its time-out), the two 1 ms pauses and the read's time-out.
constexpr uint64_t TRANSACTION_BUDGET_MS = 10000 + 40000 + 40000 + 1 + 1 + 40000;

class FuzzRig {
public:
    explicit FuzzRig(FuzzInput& input, PhoneLayout layout = PhoneLayout::Default());
    ~FuzzRig();

    vpc::VirtualPc& pc() { return rig_->pc; }
    VirtualPhone& phone() { return rig_->phone; }
    std::string commandPath() const { return rig_->host.commandInterfacePath(); }
    FuzzInput& input() { return input_; }

    // Gives every present phone-class interface the scripted driver (the
    // interfaces are new whenever the phone shows itself again).
    void scriptInterfaces();
    // Opens the command interface and publishes it, as discovery would.
    void openPhone();
    // Publishes "no phone" and closes what the last discovery or open left.
    void closePhone();
    // Retires the phone's handle and runs discovery again, as a new watcher
    // cycle would.
    void rediscover();
    // Time passing, the phone unplugged, plugged in, or found again.
    void phoneEvent(PhoneEvent event);

    // Runs `operation` and checks that it took no longer than the
    // transactions it started allow.
    template <typename Operation>
    auto timed(const char* name, Operation operation) {
        const uint64_t start = pc().nowMs();
        const uint64_t sendsBefore = sends_;
        auto result = operation();
        const uint64_t took = pc().nowMs() - start;
        FUZZ_CHECK(took <= (sends_ - sendsBefore) * TRANSACTION_BUDGET_MS, "%s took %llu ms for %llu transactions",
                   name, static_cast<unsigned long long>(took),
                   static_cast<unsigned long long>(sends_ - sendsBefore));
        return result;
    }
    uint64_t sends() const { return sends_; }

    // Every driver request ended within its time-out; nothing of the PC leaked
    // (call after closePhone).
    void checkRequests();
    void checkNothingLeft();

private:
    std::optional<vpc::DriverAction> driverAction(const vpc::DriverRequest& request);
    void spoilReply(std::vector<uint8_t>& transfer, uint32_t& delayMs, bool& drop);

    FuzzInput& input_;
    std::unique_ptr<PhoneRig> rig_;
    RequestBudget budget_;
    uint64_t sends_ = 0;
    uint32_t pollsSinceSend_ = 0;
};
