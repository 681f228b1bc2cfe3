// corvane-doctor: the doctor on its own, until it is a command of corvane.
#include <cstdio>

#include "cli/doctor.h"

int main() { return Doctor_Run(stdout); }
