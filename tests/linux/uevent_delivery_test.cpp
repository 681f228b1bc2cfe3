// A uevent sent to a monitor whose listener closed it after umockdev connected
// counts as delivered, so the emulated bus never aborts the test process; any
// other refused send still fails.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A datagram socket bound at `path`, and a sender connected to it whose
// listener has then closed its end: the state umockdev meets when a monitor
// closes between its connect and its send.
class ClosedListener {
public:
    explicit ClosedListener(const std::string& path) : address_{} {
        address_.sun_family = AF_UNIX;
        std::strncpy(address_.sun_path, path.c_str(), sizeof address_.sun_path - 1);
        const int listener = socket(AF_UNIX, SOCK_RAW, 0);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0) << path;
        sender_ = socket(AF_UNIX, SOCK_RAW | SOCK_NONBLOCK, 0);
        EXPECT_EQ(connect(sender_, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0) << path;
        close(listener);
    }
    ~ClosedListener() {
        close(sender_);
        unlink(address_.sun_path);
    }

    // Sends as umockdev does: the address on the message, its length left 0.
    ssize_t send(const char* text) {
        iovec parts[2] = {{const_cast<char*>("head"), 4}, {const_cast<char*>(text), std::strlen(text)}};
        msghdr message{};
        message.msg_name = &address_;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        errno = 0;
        return sendmsg(sender_, &message, 0);
    }

private:
    sockaddr_un address_;
    int sender_ = -1;
};

std::string ScratchFolder() {
    char folder[] = "/tmp/corvane-uevent-XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    return folder;
}

}  // namespace

TEST(UeventDelivery, AMonitorClosedAfterTheConnectTakesTheEventAsDelivered) {
    const std::string folder = ScratchFolder();
    {
        ClosedListener monitor(folder + "/event17");
        EXPECT_EQ(monitor.send("ACTION=remove"), static_cast<ssize_t>(4 + std::strlen("ACTION=remove")));
    }
    rmdir(folder.c_str());
}

TEST(UeventDelivery, OtherRefusedSendsStillFail) {
    const std::string folder = ScratchFolder();
    {
        ClosedListener other(folder + "/control");
        EXPECT_EQ(other.send("ACTION=remove"), -1);
        EXPECT_EQ(errno, ECONNREFUSED);
    }
    rmdir(folder.c_str());
}
