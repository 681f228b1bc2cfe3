/* A null-modem cable between two serial ports under Wine: two raw
 * pseudo-terminals, each the far end of one COM port, and every byte written
 * to one port is read from the other.
 *
 *   pty_pair     prints the two terminals' paths, one a line, then carries
 *                bytes both ways until it is stopped
 *
 * The cable holds each terminal's own end open as well, so either port can be
 * opened and closed any number of times without the other end seeing a
 * hang-up: a port is a port whether or not a program has it open.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

enum { ENDS = 2, CHUNK = 4096 };

struct end {
    int master;
    int terminal; /* held open: see above */
};

static int open_end(struct end* end) {
    end->master = posix_openpt(O_RDWR | O_NOCTTY);
    if (end->master < 0 || grantpt(end->master) != 0 || unlockpt(end->master) != 0) return -1;
    const char* name = ptsname(end->master);
    end->terminal = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    struct termios raw;
    if (end->terminal < 0 || tcgetattr(end->terminal, &raw) != 0) return -1;
    /* Raw: no echo, no line-ending translation; the bytes pass as they are. */
    cfmakeraw(&raw);
    if (tcsetattr(end->terminal, TCSANOW, &raw) != 0) return -1;
    printf("%s\n", name);
    return 0;
}

/* Writes all of `size` bytes to `fd`. */
static int write_all(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, (size_t)size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        size -= n;
    }
    return 0;
}

int main(void) {
    struct end ends[ENDS];
    for (int i = 0; i < ENDS; i++) {
        if (open_end(&ends[i]) != 0) {
            perror("pty_pair");
            return 1;
        }
    }
    fflush(stdout);

    char buffer[CHUNK];
    for (;;) {
        struct pollfd p[ENDS] = {{ends[0].master, POLLIN, 0}, {ends[1].master, POLLIN, 0}};
        if (poll(p, ENDS, -1) < 0) {
            if (errno == EINTR) continue;
            perror("pty_pair: poll");
            return 1;
        }
        for (int i = 0; i < ENDS; i++) {
            if (!(p[i].revents & POLLIN)) continue;
            ssize_t n = read(ends[i].master, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0 || write_all(ends[1 - i].master, buffer, n) != 0) {
                perror("pty_pair: carrying bytes");
                return 1;
            }
        }
    }
}
