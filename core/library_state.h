// The library's one static state block.
//
// Every field and scratch area of the library lives here, once per process, from
// load to unload. The block is constant-initialised: it holds its initial values
// when the library has been loaded, without any initialisation code, and nothing
// re-initialises it later. Words that the watcher thread and the application's
// threads share are SharedWords; the scratch areas are used by one thread at a
// time (the application calls the library from one thread at a time, and the
// watcher uses only the string request's areas).
#pragma once

#include <atomic>
#include <cstdint>

#include "api/Corvane.h"
#include "core/shared_word.h"
#include "platform/platform.h"

// Sizes of the driver's output and of a reply (the driver's 4-byte prefix, the
// 14 reply bytes before the data).
constexpr uint32_t IO_OUTPUT_SIZE = 4101;
constexpr uint32_t DRIVER_PREFIX_SIZE = 4;
constexpr uint32_t REPLY_HEAD_SIZE = 14;
constexpr uint32_t MAX_REPLY_DATA = IO_OUTPUT_SIZE - DRIVER_PREFIX_SIZE - REPLY_HEAD_SIZE;
static_assert(MAX_REPLY_DATA == CORVANE_MAX_REPLY_DATA);

// The largest payload: a seem write of 10000 data bytes and its 8-byte head.
constexpr uint32_t MAX_PAYLOAD = 10008;
static_assert(MAX_PAYLOAD == CORVANE_MAX_PAYLOAD);
constexpr uint32_t COMMAND_PACKET_HEAD = 16;
constexpr uint32_t SEND_TRAILER = 2;

constexpr uint32_t COM_PORT_NAME_SIZE = 256;
constexpr uint32_t FS_AREA_SIZE = 4096;
constexpr uint32_t POLL_AREA_SIZE = 12;
constexpr uint32_t READ_AREA_SIZE = 16384;
constexpr uint32_t STRING_AREA_SIZE = 4096;
constexpr uint32_t SEEM_COMMAND_AREA_SIZE = 10008;
constexpr uint32_t SEEM_REPLY_AREA_SIZE = 10000;

// The capture of driver requests (link/capture_writer.cpp): the file's name, and one
// pcapng block of the largest request (block head, usbmon header, a command
// packet's data stage, padding and block trailer).
constexpr uint32_t CAPTURE_PATH_SIZE = 1024;
constexpr uint32_t CAPTURE_BLOCK_SIZE = 28 + 64 + MAX_PAYLOAD + COMMAND_PACKET_HEAD + 4 + 4;

struct CaptureState {
    uint32_t mode = 0;  // CaptureMode of link/capture_writer.h
    PlatformHandle file = PLATFORM_NO_HANDLE;
    uint64_t lastRequestId = 0;
    // The request under way (requests run one at a time, under ioRecordInUse).
    uint64_t requestId = 0;
    uint32_t controlCode = 0;
    uint8_t setup[8]{};
    char path[CAPTURE_PATH_SIZE]{};
    uint8_t block[CAPTURE_BLOCK_SIZE]{};
};

// One driver request's overlapped record and output area. A request given up
// and cancelled may still complete afterwards, into both; until it has, the
// record is parked (strayEvent holds its event) and later requests use
// another. One record serves every request while none is parked; the others
// cover cancelled requests still out, and come back as those complete.
struct IoRecord {
    PlatformOverlapped overlapped{};
    uint8_t output[IO_OUTPUT_SIZE]{};
    PlatformHandle strayEvent = PLATFORM_NO_HANDLE;
};
constexpr uint32_t IO_RECORD_COUNT = 4;

// "No watcher thread yet".
constexpr PlatformHandle WATCHER_NONE = 0;

struct LibraryState {
    // Fields
    SharedWord<uint32_t> comOverride{0};
    SharedWord<StatusCallback> statusCallback{nullptr};
    SharedWord<PlatformHandle> deviceHandle{PLATFORM_NO_HANDLE};
    SharedWord<PlatformHandle> watcherThread{WATCHER_NONE};
    SharedWord<uint32_t> watcherPaused{0};
    SharedWord<uint32_t> cardModeRequested{0};
    SharedWord<int32_t> linkStatus{0};
    uint32_t openFileCount = 0;
    SharedWord<PlatformInterfaceDetail*> phoneRecord{nullptr};
    // Written by SetCOMPort on the application's thread and by the watcher's
    // lookup; byte-wise shared so that a name given while the watcher reads is
    // only ever torn, never undefined.
    SharedWord<char> comPortName[COM_PORT_NAME_SIZE];
    uint16_t sequenceCounter = 0;

    // Scratch areas
    IoRecord ioRecords[IO_RECORD_COUNT]{};
    uint32_t fsReplyLength = 0;
    uint8_t fsCommandArea[FS_AREA_SIZE]{};
    uint8_t fsReplyArea[FS_AREA_SIZE]{};
    uint32_t sendLength = 0;
    uint8_t sendPacket[COMMAND_PACKET_HEAD + MAX_PAYLOAD + SEND_TRAILER]{};
    uint32_t pollLength = 0;
    uint8_t pollArea[POLL_AREA_SIZE]{};
    uint32_t readLength = 0;
    uint8_t readArea[READ_AREA_SIZE]{};
    uint32_t sendTick = 0;
    uint32_t stringSelector = 0;
    uint32_t stringLength = 0;
    uint8_t stringArea[STRING_AREA_SIZE]{};
    uint8_t seemCommandArea[SEEM_COMMAND_AREA_SIZE]{};
    uint8_t seemReplyArea[SEEM_REPLY_AREA_SIZE]{};
    uint8_t seemWriteReply[MAX_REPLY_DATA]{};
    uint32_t seemReplyLength = 0;
    uint32_t listEntrySize = 0;
    uint8_t listReplyArea[MAX_REPLY_DATA]{};

    // Held by a driver request for its whole course: requests run one at a
    // time, and the watcher's string request and a request of the
    // application's thread may otherwise meet (a transaction still running on
    // a phone that has gone while the watcher searches again, or P2K_SendCMD
    // during a search). The holder alone uses ioRecords and ioRecordIndex.
    std::atomic<uint32_t> ioRecordInUse{0};
    // The record of ioRecords the request under way uses.
    uint32_t ioRecordIndex = 0;
    // The phone handle an application request is using, or none: the watcher
    // closes a gone phone's handle only when no request uses it.
    std::atomic<PlatformHandle> handleInUse{PLATFORM_NO_HANDLE};

    // Used by the driver requests while they hold ioRecordInUse.
    CaptureState capture{};
};

extern constinit LibraryState libState;

// The load entry: reports success for every reason and does nothing else.
int32_t Library_LoadEntry(uint32_t reason);

// Copies between comPortName and a plain buffer of COM_PORT_NAME_SIZE bytes.
void ComPortName_Read(char* out);
void ComPortName_Write(const char* in, uint32_t length);

// Tests only: puts the block back to its load-time values. The caller makes sure
// no thread of the library runs.
void LibraryState_ResetForTests();
