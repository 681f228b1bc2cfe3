// The connection watcher: the library's one background thread. It steers a
// phone attached as a disk or a modem into command mode, finds and opens the
// phone's command interface, tells the application when the phone has come and
// gone, and waits on the phone's device-class key while it is connected.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// {4E1E1E15-52D7-11D4-852D-00105AA6F80B}: the phone maker's interface class.
extern const PlatformGuid PHONE_INTERFACE_GUID;
// {53F56307-B6BF-11D0-94F2-00A0C91EFB8B}: the system's class of disks.
extern const PlatformGuid GUID_DEVINTERFACE_DISK;

constexpr uint32_t CYCLE_START_PAUSE_MS = 1000;
constexpr uint32_t MODE_COMMAND_PAUSE_MS = 5000;
constexpr uint32_t DISCONNECT_PAUSE_MS = 5000;

constexpr uint32_t INTERFACE_STRING_SELECTOR = 0x0102;
constexpr const char* COMMAND_INTERFACE_TEXT = "Motorola Test Command";
constexpr uint32_t COMMAND_INTERFACE_TEXT_LENGTH = 21;
constexpr const char* DISK_MATCH_TEXT = "motorola";

constexpr const char* SERIAL_MAP_KEY = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr const char* SERIAL_MAP_VALUE = "\\Device\\USBSER000";
constexpr const char* MODE_COMMAND_TO_COMMAND_MODE = "at+mode=8\r\n";
constexpr const char* MODE_COMMAND_TO_CARD_MODE = "at+mode=24\r\n";
constexpr uint32_t MODE_COMMAND_LENGTH = 11;

// The phone's device-class key; %s is the phone's device path. The path starts
// at offset 86, and the characters at 86, 87 and 89 become '#' so that it reads
// as a key name.
constexpr const char* PHONE_KEY_FORMAT =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{4e1e1e15-52d7-11d4-852d-00105aa6f80b}\\%s\\#\\Control";
constexpr uint32_t PHONE_KEY_PATH_OFFSET = 86;

// The thread procedure: the watcher cycle, for ever.
uint32_t PLATFORM_THREAD_CALL Watch_Main(void* parameter);
// Looks for the phone's command interface, opens it and publishes it.
void Watch_FindPhone();
// Sends the vendor SCSI command that switches a phone in memory-card mode back
// to command mode to every disk whose path contains "motorola".
void Watch_SwitchDisks();
// Reads the first USB modem's port name from the serial device map into
// comPortName; 0 when it begins with "COM".
int32_t Watch_LookupComPort();
// Writes the mode command to the port named by comPortName; 0 or -1.
int32_t Watch_SendModeCommand();

// Tells the application's callback, if there is one.
void Watch_Notify(int32_t status);
// Resumes a paused watcher (either pause, or both) and clears watcherPaused.
// A watcher that has set watcherPaused but is not suspended is waited for, at
// most RESUME_WAIT_LIMIT_MS: between the flag and its own suspension it takes
// no blocking step, so only a suspension that had no effect keeps it running
// that long, and then it is running, which is what watcherPaused 0 says.
void Watch_Resume();
constexpr uint32_t RESUME_RETRY_PAUSE_MS = 1;
// Far beyond the few instructions from the flag to the suspension, and beyond
// any delay a scheduler gives a runnable thread; no longer than the pause the
// watcher itself makes at the start of each cycle.
constexpr uint32_t RESUME_WAIT_LIMIT_MS = 1000;
