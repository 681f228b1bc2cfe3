/* CorvaneVirtual.dll under a Windows loader, linked through its import library
 * as an application links Corvane.dll: the watcher finds the virtual phone and
 * says 1; a file goes to the phone and comes back; a seem makes a round trip;
 * Mode_SwitchToAT says 0 at once, and Mode_SwitchToP2K brings the 1 back.
 *
 *   virtual_smoke.exe
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

#include "Corvane.h"
#include "check.h"

/* The first connection comes after the watcher's 1000 ms pause; the way back
 * from modem mode takes the 5000 ms after the disconnect, a cycle with the mode
 * command and its 5000 ms pause, then discovery. */
#define CONNECT_TIMEOUT_MS 15000
#define RECONNECT_TIMEOUT_MS 30000

static HANDLE connected;     /* set by the callback's 1 */
static HANDLE disconnected;  /* set by the callback's 0 */
static volatile LONG lastStatus = -1;
static volatile DWORD lastCallbackThread;

static void CORVANE_CALL OnStatus(int32_t status) {
    lastStatus = status;
    lastCallbackThread = GetCurrentThreadId();
    SetEvent(status == 1 ? connected : disconnected);
}

static int WaitFor(HANDLE event, DWORD timeoutMs) { return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0; }

static void Connect(void) {
    CHECK(P2K_GetStatus() == 0, "P2K_GetStatus is not 0 before P2K_Init");
    CHECK(P2K_Init(OnStatus) == 0, "P2K_Init did not return 0");
    CHECK(WaitFor(connected, CONNECT_TIMEOUT_MS), "no callback with 1 within %d ms", CONNECT_TIMEOUT_MS);
    CHECK(lastCallbackThread != GetCurrentThreadId(), "the 1 came on the application's thread");
    CHECK(P2K_GetStatus() == 1, "P2K_GetStatus is not 1 once connected");
}

#define FOLDER "/a/wine_smoke"
#define FILE_NAME FOLDER "/greeting.txt"
#define FILE_SIZE 3000 /* three chunks of at most 1024 bytes */

static uint8_t content[FILE_SIZE];
static uint8_t readBack[FILE_SIZE + 1];
static FileListRecord listed[2];

/* A file written to the phone, found by a search, listed, read back and deleted. */
static void FileRoundTrip(void) {
    for (int i = 0; i < FILE_SIZE; ++i) content[i] = (uint8_t)(i * 7 + i / 256);
    CHECK(File_Create(FILE_NAME, 0) == 0, "File_Create of a new file failed");
    CHECK(File_Write(content, FILE_SIZE) == 0, "File_Write failed");
    CHECK(File_Close() == 0, "File_Close after writing failed");

    CHECK(File_CountEx(FOLDER "/*.txt") == 1, "the search did not find the one file");
    CHECK(File_List(listed, 1) == 260, "File_List did not fill 260-byte names");
    CHECK(strcmp(listed[0].name, FILE_NAME) == 0, "listed name %.60s", listed[0].name);
    CHECK(listed[0].tailLong == FILE_SIZE, "listed size %lu", (unsigned long)listed[0].tailLong);

    memset(readBack, 0xAB, sizeof readBack);
    CHECK(File_Create(FILE_NAME, 0) == 0, "File_Create of the existing file failed");
    CHECK(File_Read(readBack, FILE_SIZE) == 0, "File_Read failed");
    CHECK(File_Close() == 0, "File_Close after reading failed");
    CHECK(memcmp(readBack, content, FILE_SIZE) == 0, "the file read back differs from what was written");
    CHECK(readBack[FILE_SIZE] == 0xAB, "File_Read wrote past its count");

    CHECK(File_Delete(FILE_NAME) == 0, "File_Delete failed");
    CHECK(File_CountEx(FOLDER "/*.txt") == -1, "the deleted file is still found");
    CHECK(File_DeleteDir(FOLDER) == 0, "the emptied folder could not be deleted");
}

/* A seem record written and read back, whole and in part. */
static void SeemRoundTrip(void) {
    static const uint8_t record[] = "corvane under wine";
    uint8_t back[sizeof record + 4];
    const uint32_t seem = 0x0105, number = 1;
    CHECK(Seem_Write(seem, number, 0, sizeof record, record) == 0, "Seem_Write failed");
    memset(back, 0xAB, sizeof back);
    CHECK(Seem_Read(seem, number, 0, 0, back) == (int32_t)sizeof record, "Seem_Read of the whole record");
    CHECK(memcmp(back, record, sizeof record) == 0, "the seem read back differs");
    memset(back, 0xAB, sizeof back);
    CHECK(Seem_Read(seem, number, 8, 5, back) == 5, "Seem_Read of a part");
    CHECK(memcmp(back, record + 8, 5) == 0 && back[5] == 0xAB, "the part read back differs");
}

static void SwitchAwayAndBack(void) {
    ResetEvent(connected);
    ResetEvent(disconnected);
    Mode_SwitchToAT();
    /* The 0 of Mode_SwitchToAT comes on this thread, before the call returns. */
    CHECK(WaitFor(disconnected, 0), "Mode_SwitchToAT returned without the callback's 0");
    CHECK(P2K_GetStatus() == 0, "P2K_GetStatus is not 0 after Mode_SwitchToAT");

    Mode_SwitchToP2K(NULL);
    CHECK(WaitFor(connected, RECONNECT_TIMEOUT_MS), "Mode_SwitchToP2K did not bring the 1 back within %d ms",
          RECONNECT_TIMEOUT_MS);
    CHECK(P2K_GetStatus() == 1, "P2K_GetStatus is not 1 after the phone came back");
}

int main(void) {
    connected = CreateEventA(NULL, TRUE, FALSE, NULL);
    disconnected = CreateEventA(NULL, TRUE, FALSE, NULL);
    Connect();
    if (checkFailures == 0) FileRoundTrip();
    if (checkFailures == 0) SeemRoundTrip();
    if (checkFailures == 0) SwitchAwayAndBack();
    return CheckResult("virtual_smoke");
}
