// The file system command envelope: every File_ operation is one or more
// CMD_FILESYSTEM transactions whose payload starts with a sub-command word and
// whose data pass through the file system areas of libState. This header holds
// what they all share: the sub-commands, the no-phone guard, the presets, the
// common failure test and the transaction itself.
#pragma once

#include <cstdint>

#include "core/library_state.h"
#include "link/transaction.h"
#include "platform/platform.h"

constexpr uint32_t CMD_FILESYSTEM = 0x004A;

// Sub-commands, sent big-endian in payload bytes 0-3.
constexpr uint32_t FS_CREATE = 0x00;
constexpr uint32_t FS_READ = 0x01;
constexpr uint32_t FS_WRITE = 0x02;
constexpr uint32_t FS_SEEK = 0x03;
constexpr uint32_t FS_CLOSE = 0x04;
constexpr uint32_t FS_DELETE = 0x05;
constexpr uint32_t FS_SEARCH = 0x07;
constexpr uint32_t FS_SEARCH_RESULTS = 0x08;
constexpr uint32_t FS_VOLUMES = 0x0A;
constexpr uint32_t FS_FREE_SPACE = 0x0B;
constexpr uint32_t FS_MKDIR = 0x0E;
constexpr uint32_t FS_RMDIR = 0x0F;

// Payload layout: the sub-command word, then a parameter word (where there is
// one), then names.
constexpr uint32_t FS_SUBCOMMAND_SIZE = 4;
constexpr uint32_t FS_WORD_HEAD_SIZE = 8;  // sub-command and one parameter word

// Data moves in chunks of at most this many bytes, one transaction each.
constexpr uint32_t FS_CHUNK_SIZE = 1024;

// Chunk `index` of a transfer of `count` bytes: it starts at 1024 x index and
// holds at most 1024 bytes. False past the last chunk. The offsets stay within
// `count` however large it is, so a loop over the chunks cannot wrap.
bool Fs_Chunk(uint32_t count, uint32_t index, uint32_t* offset, uint32_t* size);
// Longest name File_Create and File_CreateDir send.
constexpr uint32_t FS_NAME_LIMIT = 512;

constexpr int32_t FS_FAILED = -1;
constexpr int32_t FS_DONE = 0;

// The phone handle, or none when no phone is open: the no-phone guard reads
// it once, and the operation uses what it read.
inline PlatformHandle Fs_PhoneHandle() { return libState.deviceHandle; }

// Writes `subCommand` big-endian at bytes 0-3 of fsCommandArea.
void Fs_PutSubCommand(uint32_t subCommand);
// Writes a 32-bit parameter word big-endian at bytes 4-7 of fsCommandArea.
void Fs_PutParameterWord(uint32_t word);
// Places `length` bytes (a name, or data) in fsCommandArea from `offset`; false (nothing
// written) when they would not fit in the area.
bool Fs_PlaceBytes(uint32_t offset, const char* name, uint32_t length);

// The presets of the common failure test: what an acknowledgement without data
// must leave behind so that it counts as success.
void Fs_PresetReplyLength();
void Fs_PresetReplyByte();

// One file system transaction with the payload in fsCommandArea; the reply
// data goes to fsReplyArea and its length to fsReplyLength.
int32_t Fs_Transact(PlatformHandle handle, uint32_t payloadLength);
// The same with the reply data going to `replyArea`, which holds `capacity`
// bytes; a reply that does not fit is refused by the transaction.
int32_t Fs_TransactInto(PlatformHandle handle, uint32_t payloadLength, void* replyArea,
                        uint32_t capacity);

// The common failure test: fails on a transaction result other than 0, on a
// one-byte reply (whatever its value), and on a first reply byte of 1.
bool Fs_CommonTestFails(int32_t transactResult);
