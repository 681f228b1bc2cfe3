/*
 * Corvane: talk to a Motorola P2K phone over USB.
 *
 * The library keeps the phone connected in its USB command mode, carries command
 * transactions to it, offers its file system and seems, and switches it between
 * command, modem (AT), memory-card and flash modes.
 *
 * Conventions
 *  - Every result is a 32-bit signed integer: 0 (or a count or value the function
 *    defines) on success, -1 on every failure. P2K_SendCMD alone returns 0, 1
 *    (a reply that is malformed or answers another command) or -1.
 *  - Texts are 8-bit strings ending in a zero byte.
 *  - Call the library from one thread at a time: the command and reply areas are
 *    shared by all operations. P2K_GetStatus may be called at any time.
 *  - The status callback runs on the library's watcher thread (and, for the 0 of
 *    Mode_SwitchToAT, on the calling thread).
 *  - Calling convention: on 32-bit Windows every export and the StatusCallback are
 *    __stdcall (WINAPI, the callee removes the arguments) and exported under their
 *    undecorated names at the ordinals given below, the standard convention of
 *    Windows DLL interfaces that C, C++, Delphi, Visual Basic and .NET callers all
 *    speak; an application's callback must be __stdcall too. On 64-bit Windows and
 *    elsewhere it is the platform's one C convention.
 *  - Windows: Corvane.dll (the phone through the maker's USB driver) and
 *    CorvaneVirtual.dll (a virtual phone, for development) export the same 25
 *    functions. Link with the import library (libCorvane.dll.a or
 *    libCorvaneVirtual.dll.a) or resolve by name or ordinal with GetProcAddress.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define CORVANE_CALL __stdcall
#else
#define CORVANE_CALL
#endif

#if defined(_WIN32)
/* The DLLs' export table (undecorated names, ordinals 1 to 25) is api/Corvane.def;
 * applications import through the import library or GetProcAddress. */
#if defined(CORVANE_BUILDING_LIBRARY)
#define CORVANE_API
#else
#define CORVANE_API __declspec(dllimport)
#endif
#elif defined(CORVANE_BUILDING_LIBRARY)
#define CORVANE_API __attribute__((visibility("default")))
#else
#define CORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Told 1 when the phone's command interface has been opened, 0 when the phone
 * has gone or has been switched away. */
typedef void(CORVANE_CALL* StatusCallback)(int32_t status);

/* Largest reply data one command transaction can bring: the reply area given to
 * P2K_SendCMD must hold this many bytes. */
#define CORVANE_MAX_REPLY_DATA 4083
/* Largest payload P2K_SendCMD sends; a longer one returns -1 and sends nothing. */
#define CORVANE_MAX_PAYLOAD 10008

/* One entry filled by File_List: the entry's three numbers in the machine's
 * own byte order, then its name bytes ended by a zero byte. */
typedef struct FileListRecord {
    uint32_t tailLong;   /* the entry's last four bytes */
    uint16_t tailWordB;  /* the two bytes before them */
    uint16_t tailWordA;  /* the two bytes before those */
    char name[504];      /* 36 or 260 name bytes (see File_List's result), then 0 */
} FileListRecord;

/* --- connection ------------------------------------------------------- */

/* ordinal 1: starts the watcher thread (once) that finds the phone and keeps it
 * connected, and registers the callback (replacing an earlier one; NULL for
 * none). Resumes a paused watcher. Always 0. */
CORVANE_API int32_t CORVANE_CALL P2K_Init(StatusCallback callback);
/* ordinal 2: 1 while the phone is found and open in command mode, else 0. */
CORVANE_API int32_t CORVANE_CALL P2K_GetStatus(void);

/* --- raw and control commands ---------------------------------------- */

/* ordinal 3: asks the phone to restart. */
CORVANE_API void CORVANE_CALL P2K_Restart(void);
/* ordinal 4: sends the phone the suspend command. */
CORVANE_API void CORVANE_CALL P2K_Suspend(void);
/* ordinal 5: one command transaction: 0 a good reply, 1 a malformed reply or one
 * that answers another command, -1 send or read failed, no reply within 40 s, or
 * a reply class other than 6 and 8. A class-8 reply's data is copied to
 * replyData (room for CORVANE_MAX_REPLY_DATA bytes) and its length written to
 * *replyLength; a class-6 reply writes neither. */
CORVANE_API int32_t CORVANE_CALL P2K_SendCMD(uint32_t command, const void* payload,
                                             uint32_t payloadLength, void* replyData,
                                             uint32_t* replyLength);
/* ordinal 24: sends the phone to flash mode (also tried with no phone open). */
CORVANE_API void CORVANE_CALL Mode_SwitchToFlash(void);

/* --- seems ------------------------------------------------------------ */

/* ordinal 6: reads `size` bytes at `offset` of a seem record (offset 0 and size
 * 0: the whole record) into data; the number of bytes copied, or -1. Numbers
 * are used through their low 16 bits. At most `size` bytes are written to data
 * when size is not 0. */
CORVANE_API int32_t CORVANE_CALL Seem_Read(uint32_t seem, uint32_t record, uint32_t offset,
                                           uint32_t size, void* data);
/* ordinal 7: writes `length` bytes (at most 10000) at `offset` of a seem record.
 * 0 or -1. */
CORVANE_API int32_t CORVANE_CALL Seem_Write(uint32_t seem, uint32_t record, uint32_t offset,
                                            uint32_t length, const void* data);

/* --- files ------------------------------------------------------------ */

/* ordinal 8: the first volume's name into buffer (512 bytes) and its free
 * space; -1 on failure. */
CORVANE_API int32_t CORVANE_CALL File_VolInfo(char* buffer);
/* ordinal 9: opens (creating it when absent) the named file; one at a time.
 * `parameter` goes to the phone unchanged (a new file's attributes). 0 or -1;
 * a reply that reports failure gives -1 and counts no file open. */
CORVANE_API int32_t CORVANE_CALL File_Create(const char* name, uint32_t parameter);
/* ordinal 10: creates a directory; 0 once the command was sent, -1 only for no
 * phone or a name of 0 or more than 512 bytes. */
CORVANE_API int32_t CORVANE_CALL File_CreateDir(const char* name, uint32_t parameter);
/* ordinal 11: closes the open file. 0 or -1. */
CORVANE_API int32_t CORVANE_CALL File_Close(void);
/* ordinal 12: reads `count` bytes of the open file into buffer, in chunks of
 * 1024. 0 or -1 (never a byte count). Nothing is written past `count` bytes: a
 * reply that would pass the end gives -1. */
CORVANE_API int32_t CORVANE_CALL File_Read(void* buffer, uint32_t count);
/* ordinal 13: writes `count` bytes to the open file, in chunks of 1024. 0 or -1. */
CORVANE_API int32_t CORVANE_CALL File_Write(const void* data, uint32_t count);
/* ordinal 14: deletes a file. 0 or -1 (also for a name over 4092 bytes,
 * which is not sent). */
CORVANE_API int32_t CORVANE_CALL File_Delete(const char* name);
/* ordinal 15: deletes a directory. 0 or -1 (also for a name over 4088
 * bytes, which is not sent). */
CORVANE_API int32_t CORVANE_CALL File_DeleteDir(const char* name);
/* ordinal 16: sets the open file's position; mode 0 from the start, 1 from the
 * position, 2 from the end (the phone's meaning). 0 or -1. */
CORVANE_API int32_t CORVANE_CALL File_SetPointer(uint32_t position, uint32_t mode);
/* ordinal 17: searches every file; the number found, or -1 (also for none). */
CORVANE_API int32_t CORVANE_CALL File_Count(void);
/* ordinal 18: searches with a pattern holding an asterisk ("/a/mobile/" followed by "*.mp3");
 * the number found, or -1 (also for none). A pattern without an asterisk or
 * over 2044 characters gives -1 and is not sent. */
CORVANE_API int32_t CORVANE_CALL File_CountEx(const char* pattern);
/* ordinal 19: fetches the entries of the last search into `count` records; the
 * width of the name field (36 or 260), or -1. Never writes past the count-th
 * record: a count of 0, or batches that do not add up to it, give -1. */
CORVANE_API int32_t CORVANE_CALL File_List(FileListRecord* records, uint32_t count);
/* ordinal 20: the free space of a volume named by its first three characters
 * ("/a/"); -1 on failure. */
CORVANE_API int32_t CORVANE_CALL File_GetFreeSpace(const char* volume);

/* --- modes ------------------------------------------------------------ */

/* ordinal 21: hands the phone back to the watcher (command mode), starting the
 * watcher with this callback if none runs yet. */
CORVANE_API void CORVANE_CALL Mode_SwitchToP2K(StatusCallback callback);
/* ordinal 22: sends the phone to modem (AT) mode; tells the callback 0. */
CORVANE_API void CORVANE_CALL Mode_SwitchToAT(void);
/* ordinal 23: sends the phone on to memory-card mode (by way of modem mode). */
CORVANE_API void CORVANE_CALL Mode_SwitchToTF(void);
/* ordinal 25: names the serial port of the phone's modem ("COM3"); NULL hands
 * the choice back to the system's serial device map. */
CORVANE_API void CORVANE_CALL SetCOMPort(const char* name);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_H */
