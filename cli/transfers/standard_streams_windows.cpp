/*
 * Puts stdin and stdout in binary mode: no newline translation.
 */
#include "transfers/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

void StandardStreams_Binary() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}
