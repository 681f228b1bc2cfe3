/* A few lines of test plumbing for the Windows test programs: CHECK prints the
 * failed condition with its line and counts it; the program's exit code is the
 * number of failures. */
#ifndef CORVANE_WINDOWS_CHECK_H
#define CORVANE_WINDOWS_CHECK_H

#include <stdio.h>

static int checkFailures = 0;

#define CHECK(condition, ...)                                                   \
    do {                                                                        \
        if (!(condition)) {                                                     \
            ++checkFailures;                                                    \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #condition);       \
            printf(__VA_ARGS__);                                                \
            printf("\n");                                                       \
            fflush(stdout);                                                     \
        }                                                                       \
    } while (0)

static int CheckResult(const char* program) {
    if (checkFailures == 0)
        printf("%s: passed\n", program);
    else
        printf("%s: %d check(s) failed\n", program, checkFailures);
    fflush(stdout);
    return checkFailures;
}

#endif
