// Keeping the handle of a phone that has gone from being closed under a request.
//
// The watcher replaces the phone's handle with none when a connection has ended
// and closes the old handle. An application call may have read the handle just
// before and still be making requests on it; closing it then would let the
// system give the same value to another device, which the call would then talk
// to. So every request on the phone's handle is bracketed by Link_BeginUse and
// Link_EndUse, and the watcher closes a retired handle only when no request uses
// it. A request that begins after the handle was retired does not use it.
#pragma once

#include "platform/platform.h"

// Marks `handle` in use by the calling request. False when the handle is no
// longer the published phone handle (the watcher has retired it): the request
// must not use it. A none handle is never marked (there is nothing to close).
bool Link_BeginUse(PlatformHandle handle);
void Link_EndUse();

// Watcher: `handle` is no longer published; waits until no request uses it,
// then closes it.
void Link_RetireHandle(PlatformHandle handle);
