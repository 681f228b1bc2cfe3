// Two sources never land on one name: a plan in which two files (or a file and
// a folder) would go to the same destination is refused whole, before anything
// is copied, as cp refuses it. Without this the second copy would land on the
// first, and the phone's create, which does not cut an existing file, would
// leave the longer one's tail behind the shorter one's bytes.
#pragma once

#include "transfers/transfer_plan.h"

// Throws ToolError naming both sources and the destination when two items of
// `plan` go to one place; `operation` is "get" or "put".
void Plan_RefuseCollisions(const TransferPlan& plan, const char* operation);
