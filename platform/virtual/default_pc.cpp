// The virtual library's own PC: real time, one virtual phone plugged in, in
// command mode. It is made on the first platform call and lives until the
// process ends (the watcher thread may use it up to the last moment, so it is
// never destroyed).
#include <mutex>

#include "phone/pc_phone_host.h"
#include "platform/virtual/virtual_pc.h"

namespace vpc {

VirtualPc* CreateDefaultPc() {
    static PhoneRig* rig = [] {
        PcOptions options;
        options.mode = ClockMode::Real;
        options.recordCalls = false;
        return new PhoneRig(options);
    }();
    return &rig->pc;
}

}  // namespace vpc
