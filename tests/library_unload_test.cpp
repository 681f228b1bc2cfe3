// Loading and unloading the shared library: without a call it goes cleanly;
// once the watcher runs, it stays mapped so the watcher's code never vanishes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "api/Corvane.h"

namespace {

bool StillLoaded() {
    void* again = dlopen(CORVANE_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr) dlclose(again);
    return again != nullptr;
}

TEST(LibraryUnload, WithoutAnyCallTheLibraryUnloadsCompletely) {
    void* library = dlopen(CORVANE_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    ASSERT_NE(dlsym(library, "P2K_GetStatus"), nullptr);
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_FALSE(StillLoaded());
}

TEST(LibraryUnload, OnceTheWatcherRunsTheLibraryStaysMapped) {
    void* library = dlopen(CORVANE_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto init = reinterpret_cast<int32_t(CORVANE_CALL*)(StatusCallback)>(dlsym(library, "P2K_Init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init(nullptr), 0);
    EXPECT_EQ(dlclose(library), 0);
    EXPECT_TRUE(StillLoaded());
}

}  // namespace
