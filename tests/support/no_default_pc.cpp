// Test programs build their own PCs; a platform call made without one is a
// mistake in the test.
#include <cstdio>
#include <cstdlib>

#include "platform/virtual/virtual_pc.h"

namespace vpc {

VirtualPc* CreateDefaultPc() {
    std::fprintf(stderr, "a platform call was made with no virtual PC constructed\n");
    std::abort();
}

}  // namespace vpc
