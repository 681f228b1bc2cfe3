// Ctrl-C (and SIGTERM) as a request, not a kill: the handler only records it,
// and the command that runs looks at it between two library calls, so that it
// can close the phone's open file and tidy up before the tool exits.
//
// The web page's cancel button asks the same of the operation that runs
// (Interrupt_Cancel): it stops as on Ctrl-C, and the tool goes on.
#pragma once

void Interrupt_Install();
// Ctrl-C or a cancel: the running operation should stop.
bool Interrupt_Requested();
// Ctrl-C (or SIGTERM) alone: the tool itself should end.
bool Interrupt_FromSignal();
// Forgets a request and arms the handler again: a session that goes on after
// an interrupted command (the shell, a batch) starts the next one afresh.
void Interrupt_Clear();
// Stops the running operation as Ctrl-C does, without ending the tool.
void Interrupt_Cancel();
// Forgets a cancel (and only that: a Ctrl-C that came meanwhile stays).
void Interrupt_ClearCancel();
