/*
 * An application that leaves with a request in flight: it loads the library at
 * run time, starts it, waits for the phone, sends a command from a thread of
 * its own and, while the phone has not answered, returns from main. The
 * process then exits with the library's watcher and its libusb event handling
 * still running and the request pending.
 *
 *   exit_with_request_in_flight LIBRARY
 *
 * It talks to whoever drives it over its standard streams:
 *   out "connected"  the library reported the phone
 *   in  "send"       start the command
 *   in  "exit"       return from main (the command is still pending)
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "Corvane.h"

typedef int32_t (*InitFn)(StatusCallback);
typedef int32_t (*SendCmdFn)(uint32_t, const void*, uint32_t, void*, uint32_t*);

/* A command the phone answers with its payload (when it answers). */
#define ECHO_COMMAND 0x0FFE

static pthread_mutex_t statusMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t statusChanged = PTHREAD_COND_INITIALIZER;
static int connected = 0;
static SendCmdFn sendCmd;

static void OnStatus(int32_t status) {
    pthread_mutex_lock(&statusMutex);
    connected = status == 1;
    pthread_cond_broadcast(&statusChanged);
    pthread_mutex_unlock(&statusMutex);
}

static void* SendEcho(void* unused) {
    (void)unused;
    static uint8_t reply[CORVANE_MAX_REPLY_DATA];
    uint32_t replyLength = 0;
    const char payload[] = "never answered";
    sendCmd(ECHO_COMMAND, payload, (uint32_t)strlen(payload), reply, &replyLength);
    return NULL;
}

/* True when the next line on standard input is `word`. */
static int Told(const char* word) {
    char line[64];
    if (fgets(line, sizeof line, stdin) == NULL) return 0;
    line[strcspn(line, "\n")] = '\0';
    return strcmp(line, word) == 0;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: exit_with_request_in_flight LIBRARY\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 2;
    }
    InitFn init = (InitFn)dlsym(library, "P2K_Init");
    sendCmd = (SendCmdFn)dlsym(library, "P2K_SendCMD");
    if (init == NULL || sendCmd == NULL) return 2;

    init(OnStatus);
    pthread_mutex_lock(&statusMutex);
    while (!connected) pthread_cond_wait(&statusChanged, &statusMutex);
    pthread_mutex_unlock(&statusMutex);
    printf("connected\n");
    fflush(stdout);

    if (!Told("send")) return 3;
    pthread_t sender;
    if (pthread_create(&sender, NULL, SendEcho, NULL) != 0) return 3;
    pthread_detach(sender);
    if (!Told("exit")) return 3;
    return 0;
}
