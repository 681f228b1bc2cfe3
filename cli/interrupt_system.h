// The system's side of Ctrl-C: arms a handler that calls `onRequest` at the
// first Ctrl-C (or termination request) and lets a second one end the tool at
// once, as a phone that does not answer keeps a transaction waiting up to
// 40 s. One implementation per system (interrupt_posix.cpp, _windows.cpp).
#pragma once

void InterruptSystem_Arm(void (*onRequest)());
