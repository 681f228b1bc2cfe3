/*
 * A desktop application's first steps with Corvane, in C: load the library at
 * run time, start it, wait for the phone, send it one command and print the
 * reply. Run against the virtual library it talks to the virtual phone.
 *
 *   send_command [LIBRARY]     (default: libcorvane-virtual.so beside this program)
 */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "Corvane.h"

typedef int32_t (*InitFn)(StatusCallback);
typedef int32_t (*GetStatusFn)(void);
typedef int32_t (*SendCmdFn)(uint32_t, const void*, uint32_t, void*, uint32_t*);

/* The virtual phone answers this command with its payload. */
#define ECHO_COMMAND 0x0FFE

static void OnStatus(int32_t status) { printf("callback: phone %s\n", status ? "connected" : "gone"); }

static void* Resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (symbol == NULL) fprintf(stderr, "send_command: %s is not exported: %s\n", name, dlerror());
    return symbol;
}

int main(int argc, char** argv) {
    char path[8192];
    if (argc > 1) {
        snprintf(path, sizeof path, "%s", argv[1]);
    } else {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n < 0) n = 0;
        self[n] = '\0';
        char* slash = strrchr(self, '/');
        if (slash != NULL) *slash = '\0';
        snprintf(path, sizeof path, "%s/../libcorvane-virtual.so", n > 0 ? self : ".");
    }

    void* library = dlopen(path, RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "send_command: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    InitFn init = (InitFn)Resolve(library, "P2K_Init");
    GetStatusFn getStatus = (GetStatusFn)Resolve(library, "P2K_GetStatus");
    SendCmdFn sendCmd = (SendCmdFn)Resolve(library, "P2K_SendCMD");
    if (init == NULL || getStatus == NULL || sendCmd == NULL) return 1;

    init(OnStatus);
    printf("waiting for phone...\n");
    for (int waited = 0; getStatus() != 1; waited += 50) {
        if (waited >= 10000) {
            fprintf(stderr, "send_command: no phone within 10 s\n");
            return 1;
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }

    const char payload[] = "Hello, phone";
    uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t replyLength = 0;
    int32_t result = sendCmd(ECHO_COMMAND, payload, (uint32_t)strlen(payload), reply, &replyLength);
    printf("P2K_SendCMD(0x%04X, \"%s\") = %d\n", ECHO_COMMAND, payload, result);
    if (result != 0) return 1;
    printf("reply (%u bytes):", replyLength);
    for (uint32_t i = 0; i < replyLength; ++i) printf(" %02X", reply[i]);
    printf("  \"%.*s\"\n", (int)replyLength, (const char*)reply);
    return 0;
}
