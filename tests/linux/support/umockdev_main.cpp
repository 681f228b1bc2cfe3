// The tests' main: the emulated devices need umockdev's preload library in
// the process from its start, so a run without it starts itself again with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/umockdev_restart.h"

int main(int argc, char** argv) {
    RestartUnderUmockdev(argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Each test runs in a process of its own; the backend's event thread and
    // the emulated devices' handlers may still be running, so the process ends
    // without running static destructors underneath them.
    std::fflush(nullptr);
    std::_Exit(result);
}
