// Delivery of the emulated bus's uevents to a listener that has just gone.
//
// umockdev hands a uevent to every udev monitor of the process by connecting to
// the monitor's socket and then sending on it, and the umockdev of Debian 12
// (0.17.16) aborts the whole process when that send fails. A monitor closed
// between the connect and the send makes it fail with ECONNREFUSED, and the
// library closes its monitor as soon as it has seen the phone's removal: the
// first remove event of an unplug ends the removal wait, while the emulated
// phone is still announcing the removal of the phone's other interfaces and of
// the device itself. On a busy machine the close lands in that gap now and
// then, and the test process died with "uevent_sender sendmsg_one: sendmsg
// failed: Connection refused".
//
// This program's sendmsg comes before the C library's for umockdev as well. A
// send to a monitor socket refused because its listener has closed it reports
// the event as delivered: nobody is left to receive it, which is what later
// umockdev releases conclude too. Every other send is the C library's as is.
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

using SendMessage = ssize_t (*)(int, const struct msghdr*, int);

// umockdev's monitor sockets are files named event<N> in the testbed's folder.
// umockdev names the socket's address on the message but leaves its length 0.
bool IsMonitorSocket(const struct msghdr* message) {
    if (message == nullptr || message->msg_name == nullptr) return false;
    const auto* address = static_cast<const struct sockaddr_un*>(message->msg_name);
    if (address->sun_family != AF_UNIX) return false;
    const std::string_view path(address->sun_path, strnlen(address->sun_path, sizeof address->sun_path));
    const size_t slash = path.rfind('/');
    return slash != std::string_view::npos && path.substr(slash + 1).starts_with("event");
}

ssize_t MessageLength(const struct msghdr* message) {
    ssize_t length = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) length += static_cast<ssize_t>(message->msg_iov[i].iov_len);
    return length;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t sendmsg(int socket, const struct msghdr* message, int flags) {
    static const auto next = reinterpret_cast<SendMessage>(dlsym(RTLD_NEXT, "sendmsg"));
    const ssize_t sent = next(socket, message, flags);
    if (sent < 0 && errno == ECONNREFUSED && IsMonitorSocket(message)) return MessageLength(message);
    return sent;
}
