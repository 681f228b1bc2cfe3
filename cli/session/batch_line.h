// The check a batch line passes before it is split into words: a batch file
// comes from anywhere (a forum, a mail), and its bytes must mean what they
// show.
#pragma once

#include <optional>
#include <string>

// Why a line is refused: a control byte in it (a NUL would cut a word short,
// so "rm /a/x.mp3<NUL>.bak" would remove /a/x.mp3; an escape would rewrite
// the terminal), tabs aside; none for a line that may run.
std::optional<std::string> Batch_LineFault(const std::string& line);
