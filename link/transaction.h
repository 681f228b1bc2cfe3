// The command transaction: one command out, poll until a reply waits, read it,
// check that it answers this very command, hand its data back.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t POLL_BUDGET_MS = 40000;
constexpr uint32_t POLL_PAUSE_MS = 1;

// Results.
constexpr int32_t TRANSACT_OK = 0;
constexpr int32_t TRANSACT_BAD_REPLY = 1;
constexpr int32_t TRANSACT_FAILED = -1;

// Runs one transaction on `handle`. A class-8 reply's data goes to replyData,
// which holds replyCapacity bytes, and its length to *replyLengthOut; a class-6
// reply writes neither. 0, 1 or -1.
int32_t P2K_TransactInto(PlatformHandle handle, uint32_t command, const void* payload,
                         uint32_t payloadLength, void* replyData, uint32_t replyCapacity,
                         uint32_t* replyLengthOut);

// The same into an area that takes the largest reply data one read can bring.
int32_t P2K_Transact(PlatformHandle handle, uint32_t command, const void* payload,
                     uint32_t payloadLength, void* replyData, uint32_t* replyLengthOut);
