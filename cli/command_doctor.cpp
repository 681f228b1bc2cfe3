// doctor: what stands between the user and the phone on this machine (Linux).
// Built where the doctor is; on Windows the command says it is for Linux.
#include "commands.h"

#if CORVANE_HAVE_DOCTOR
#include <cstdio>

#include "cli/doctor.h"
#include "exit_status.h"
#elif defined(_WIN32)
#include "linux_only.h"
#endif

void AddDoctorCommand([[maybe_unused]] CLI::App& app) {
#if CORVANE_HAVE_DOCTOR
    AddCommand(app, "doctor", "Look for what keeps the phone from this machine (devices, permissions, drivers)")
        ->callback([] {
            // Needs no library and no phone: it looks at the machine itself.
            if (Doctor_Run(stdout) != 0)
                throw ToolError(ExitStatus::PhoneFailed, "doctor: something stands between you and the phone (see above)");
        });
#elif defined(_WIN32)
    AddLinuxOnlyCommand(app, "doctor", "Look for what keeps the phone from this machine");
#endif
}
