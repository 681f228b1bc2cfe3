// libcorvane-virtual as applications load it: the phone is found in the
// watcher's first cycle, it starts with the sample (in memory, or in the folder
// named by CORVANE_VIRTUAL_PHONE), and the mode calls take it through modem and
// memory-card mode and back with the callbacks a real phone causes. Its clock
// runs fast (CORVANE_VIRTUAL_SPEED), so the watcher's pauses of seconds pass in
// milliseconds.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "api/Corvane.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* SPEED = "50";  // virtual milliseconds per real one
// Longer than the card-mode path takes after the watcher's 0 (5000 + 1000 +
// 5000 virtual ms), in real time at that speed, with a wide margin.
constexpr auto QUIET_AFTER_CARD_MODE = 600ms;
constexpr auto NOTIFICATION_LIMIT = 20s;

struct Notification {
    int32_t status;
    bool fromCaller;  // told on the application's thread
};

std::mutex notificationsMutex;
std::condition_variable notificationsChanged;
std::vector<Notification> notifications;
std::thread::id applicationThread;

void CORVANE_CALL OnStatus(int32_t status) {
    std::lock_guard lock(notificationsMutex);
    notifications.push_back({status, std::this_thread::get_id() == applicationThread});
    notificationsChanged.notify_all();
}

bool WaitForNotifications(size_t count, std::chrono::milliseconds limit = NOTIFICATION_LIMIT) {
    std::unique_lock lock(notificationsMutex);
    return notificationsChanged.wait_for(lock, limit, [&] { return notifications.size() >= count; });
}

std::vector<Notification> Notifications() {
    std::lock_guard lock(notificationsMutex);
    return notifications;
}

struct Exports {
    decltype(&P2K_Init) init;
    decltype(&P2K_GetStatus) getStatus;
    decltype(&File_VolInfo) volInfo;
    decltype(&File_CountEx) countEx;
    decltype(&Seem_Read) seemRead;
    decltype(&Mode_SwitchToAT) switchToAT;
    decltype(&Mode_SwitchToTF) switchToTF;
    decltype(&Mode_SwitchToP2K) switchToP2K;
};

class VirtualLibraryTest : public ::testing::Test {
protected:
    // The library's state lives as long as the process: each case needs a
    // process in which nothing has loaded it yet (ctest runs each case alone).
    void SetUp() override {
        if (void* loaded = dlopen(CORVANE_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
            dlclose(loaded);
            GTEST_SKIP() << "libcorvane-virtual is loaded in this process already";
        }
    }

    // The environment is read when the library makes its PC, at the first call.
    void load(const char* folder) {
        setenv("CORVANE_VIRTUAL_SPEED", SPEED, 1);
        unsetenv("CORVANE_VIRTUAL_UNPLUGGED");
        unsetenv("CORVANE_VIRTUAL_LATENCY_MS");
        if (folder) setenv("CORVANE_VIRTUAL_PHONE", folder, 1);
        else unsetenv("CORVANE_VIRTUAL_PHONE");
        void* library = dlopen(CORVANE_VIRTUAL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto resolve = [&](const char* name) { return dlsym(library, name); };
        x.init = reinterpret_cast<decltype(x.init)>(resolve("P2K_Init"));
        x.getStatus = reinterpret_cast<decltype(x.getStatus)>(resolve("P2K_GetStatus"));
        x.volInfo = reinterpret_cast<decltype(x.volInfo)>(resolve("File_VolInfo"));
        x.countEx = reinterpret_cast<decltype(x.countEx)>(resolve("File_CountEx"));
        x.seemRead = reinterpret_cast<decltype(x.seemRead)>(resolve("Seem_Read"));
        x.switchToAT = reinterpret_cast<decltype(x.switchToAT)>(resolve("Mode_SwitchToAT"));
        x.switchToTF = reinterpret_cast<decltype(x.switchToTF)>(resolve("Mode_SwitchToTF"));
        x.switchToP2K = reinterpret_cast<decltype(x.switchToP2K)>(resolve("Mode_SwitchToP2K"));
        applicationThread = std::this_thread::get_id();
        ASSERT_EQ(x.init(OnStatus), 0);
        ASSERT_TRUE(WaitForNotifications(1)) << "no phone";
    }

    void expectNotifications(const std::vector<std::pair<int32_t, bool>>& expected) {
        const auto got = Notifications();
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].status, expected[i].first) << "notification " << i;
            EXPECT_EQ(got[i].fromCaller, expected[i].second) << "notification " << i;
        }
    }

    Exports x{};
};

constexpr bool CALLER = true;
constexpr bool WATCHER = false;

TEST_F(VirtualLibraryTest, FindsThePhoneWithTheSampleInMemory) {
    const auto start = std::chrono::steady_clock::now();
    load(nullptr);
    // The first cycle's 1000 ms pause, fast.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(x.getStatus(), 1);
    char volume[512] = {};
    EXPECT_GT(x.volInfo(volume), 0);
    EXPECT_STREQ(volume, "/a/");
    EXPECT_GE(x.countEx("/a/mobile/picture/*.jpg"), 2);
    uint8_t seem[64] = {};
    EXPECT_EQ(x.seemRead(0x0032, 0x0001, 0, 0, seem), 16);
}

TEST_F(VirtualLibraryTest, MakesAndFillsTheFolderOnFirstUse) {
    char pattern[] = "/tmp/corvane-virtual-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = std::filesystem::path(pattern) / "phone";
    load(folder.c_str());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "a/mobile/picture/sunset.jpg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "a/mobile/kjava/snake.jar"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "seems/0032_0001.seem"));
    EXPECT_GE(x.countEx("/c/mobile/*"), 1);
    std::filesystem::remove_all(pattern);
}

TEST_F(VirtualLibraryTest, ModemModeAndBack) {
    load(nullptr);
    x.switchToAT();
    EXPECT_EQ(x.getStatus(), 0);
    x.switchToP2K(nullptr);  // the watcher's registry wait ends; at+mode=8 brings it back
    ASSERT_TRUE(WaitForNotifications(4));
    expectNotifications({{1, WATCHER}, {0, CALLER}, {0, WATCHER}, {1, WATCHER}});
    EXPECT_EQ(x.getStatus(), 1);
}

TEST_F(VirtualLibraryTest, MemoryCardModeAndBack) {
    load(nullptr);
    x.switchToTF();
    ASSERT_TRUE(WaitForNotifications(3));
    // In memory-card mode the watcher pauses itself and tells nothing.
    EXPECT_FALSE(WaitForNotifications(4, QUIET_AFTER_CARD_MODE)) << "the phone came back without being asked";
    EXPECT_EQ(x.getStatus(), 0);
    x.switchToP2K(nullptr);  // the disk switch brings it back
    ASSERT_TRUE(WaitForNotifications(4));
    expectNotifications({{1, WATCHER}, {0, CALLER}, {0, WATCHER}, {1, WATCHER}});
    EXPECT_EQ(x.getStatus(), 1);
}

}  // namespace
