/*
 * Two callbacks append each status they receive to separate function-local logs. Each entry also
 * holds the status P2K_GetStatus reports during the call, plus the virtual time and thread.
 */
#include "support/watcher_fixture.h"

#include "platform/virtual/virtual_pc.h"

namespace {

Notification Capture(int32_t status) {
    vpc::VirtualPc* pc = vpc::VirtualPc::current();
    // With no current virtual PC, the time reads 0 and the thread -1.
    return {status, P2K_GetStatus(), pc ? pc->nowMs() : 0, pc ? pc->currentThreadNumber() : -1};
}

}  // namespace

NotificationLog& Heard() {
    static NotificationLog log;
    return log;
}

NotificationLog& HeardBySecond() {
    static NotificationLog log;
    return log;
}

void CORVANE_CALL RecordStatus(int32_t status) { Heard().add(Capture(status)); }
void CORVANE_CALL RecordStatusSecond(int32_t status) { HeardBySecond().add(Capture(status)); }
