// P2K_GetStatus: the link status, readable at any time from any thread.
#include "core/library_state.h"

extern "C" CORVANE_API int32_t CORVANE_CALL P2K_GetStatus(void) { return libState.linkStatus; }
