// corvane doctor: what stands between the user and the phone.
#pragma once

#include <cstdio>

// Looks at the machine (devices, permissions, drivers, programs holding the
// phone) and writes what it finds, with what to do about each problem, to
// `out`. Returns 0 when nothing stands between the user and the phone, 1
// otherwise.
int Doctor_Run(std::FILE* out);
