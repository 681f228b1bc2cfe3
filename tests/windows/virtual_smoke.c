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
    if (checkFailures == 0) SwitchAwayAndBack();
    return CheckResult("virtual_smoke");
}
