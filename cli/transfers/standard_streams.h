// Standard input and output as byte streams (get FILE -, put - FILE): on
// Windows they are opened in text mode, which would turn every "\n" into
// "\r\n" on the way out and stop at a 0x1A on the way in.
#pragma once

void StandardStreams_Binary();
