// The tests' main: the emulated devices need umockdev's preload library in
// the process from its start, so a run without it starts itself again with it.
#include <gtest/gtest.h>

#include "support/umockdev_restart.h"

int main(int argc, char** argv) {
    RestartUnderUmockdev(argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
