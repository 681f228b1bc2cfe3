/* The Linux side of a serial port under Wine: holds a pseudo-terminal whose
 * other end Wine's COM port leads to, and keeps every byte written to the port.
 *
 *   pty_host OUTPUT_FILE      prints the terminal's path on a line, then copies
 *                             what arrives into OUTPUT_FILE until it is stopped
 *
 * The terminal is raw (no line-ending translation), so the file holds exactly
 * the bytes the Windows program wrote. The host keeps the terminal's own end
 * open as well, so the port can be opened and closed any number of times.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: pty_host OUTPUT_FILE\n");
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("pty_host: posix_openpt");
        return 1;
    }
    const char* name = ptsname(master);
    int terminal = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    struct termios raw;
    if (terminal < 0 || tcgetattr(terminal, &raw) != 0) {
        perror("pty_host: terminal");
        return 1;
    }
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    int output = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (output < 0) {
        perror("pty_host: output file");
        return 1;
    }
    printf("%s\n", name);
    fflush(stdout);

    char buffer[4096];
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        if (write(output, buffer, (size_t)n) != n) return 1;
    }
    return 0;
}
