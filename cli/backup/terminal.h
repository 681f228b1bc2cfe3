// Whether stdout is a terminal (progress lines are drawn only there).
#pragma once

bool Terminal_StdoutIsTerminal();
