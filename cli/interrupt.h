// Ctrl-C (and SIGTERM) as a request, not a kill: the handler only records it,
// and the command that runs looks at it between two library calls, so that it
// can close the phone's open file and tidy up before the tool exits.
#pragma once

void Interrupt_Install();
bool Interrupt_Requested();
// Forgets a request and arms the handler again: a session that goes on after
// an interrupted command (the shell, a batch) starts the next one afresh.
void Interrupt_Clear();
