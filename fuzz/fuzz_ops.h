// The script's vocabulary: what each byte of a fuzz input means where it is
// read. Shared by the targets and by the seed corpus writer.
#pragma once

#include <cstdint>

// What the driver does with one request on a phone interface.
// Every input begins with one byte of the freedom the phone takes (FuzzRig:
// ignored bits, acknowledgements without data, one-byte failures, short reads).
constexpr uint8_t NO_FREEDOM = 0;

enum DriverOp : uint8_t {
    DRIVER_PASS,    // carried to the phone (or the interface string), completed at once
    DRIVER_FAIL,    // completed with a failure status
    DRIVER_NEVER,   // stays pending until the library gives up and cancels it
    DRIVER_DELAY,   // then a word: completes 2 x word ms later (beyond the time-outs too)
    DRIVER_COUNT,   // then a word: the completion count reported instead of the true one
    DRIVER_RAW,     // then a word n (modulo 4102) and n bytes: the driver's output instead
    DRIVER_OPS
};

// What the phone does with the reply to one command.
enum ReplyOp : uint8_t {
    REPLY_KEEP,     // as built
    REPLY_DROP,     // never answered
    REPLY_DELAY,    // then a word: ready 2 x word ms later
    REPLY_POKE,     // then a byte k: k % 8 + 1 pairs (word position, byte value)
    REPLY_RESIZE,   // then a word: the new transfer size (modulo 4200), zero-filled
    REPLY_REPLACE,  // then a word n (modulo 4200) and n bytes: the transfer instead
    REPLY_OPS
};

// The command path target's operations.
enum CommandOp : uint8_t {
    OP_SEND_ECHO,     // the phone's echo command: its reply is as long as the payload
    OP_SEND_ANY,      // then a word: any command code
    OP_SUSPEND,
    OP_RESTART,
    OP_FLASH,
    OP_WAIT,          // then a word: milliseconds that pass
    OP_UNPLUG,
    OP_PLUG,
    OP_REDISCOVER,    // the phone's handle is retired and discovery runs again
    OP_COUNT
};

// Things that happen to the phone between operations (every target but
// discovery's).
enum PhoneEvent : uint8_t {
    EVENT_WAIT,        // then a word: milliseconds that pass
    EVENT_UNPLUG,
    EVENT_PLUG,
    EVENT_REDISCOVER,  // the phone's handle is retired and discovery runs again
    EVENT_COUNT
};

// The file system target's operations.
enum FileOp : uint8_t {
    FILE_CREATE,       // then a name, a word: the parameter's low half
    FILE_CLOSE,
    FILE_READ,         // then a word: the byte count
    FILE_WRITE,        // then a word: the byte count
    FILE_SET_POINTER,  // then a word: the position, a byte: the mode
    FILE_DELETE,       // then a name
    FILE_CREATE_DIR,   // then a name
    FILE_DELETE_DIR,   // then a name
    FILE_COUNT,
    FILE_COUNT_EX,     // then a pattern
    FILE_LIST,         // then a byte: the record count (255: the last search's count)
    FILE_VOL_INFO,
    FILE_FREE_SPACE,   // then a volume text
    FILE_LIST_BATCH,   // then a byte: the phone's entries per listing reply
    FILE_PHONE_EVENT,  // then a PhoneEvent
    FILE_OPS
};

// Names, patterns and volume texts: one of a table, or bytes of the input.
enum TextChoice : uint8_t {
    TEXT_TABLE,        // then a byte: the entry
    TEXT_LONG,         // then a word: a name of that many characters (modulo 1100)
    TEXT_BYTES,        // then a byte n and n bytes
    TEXT_CHOICES
};

// The seem target's operations.
enum SeemOp : uint8_t {
    SEEM_READ,         // then words: seem, record, offset, size
    SEEM_WRITE,        // then words: seem, record, offset, a byte: length class, a word: length
    SEEM_PHONE_EVENT,  // then a PhoneEvent
    SEEM_OPS
};
