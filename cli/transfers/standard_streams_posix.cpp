#include "transfers/standard_streams.h"

// POSIX streams carry bytes as they are.
void StandardStreams_Binary() {}
