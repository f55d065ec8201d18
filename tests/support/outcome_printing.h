#pragma once

#include <ostream>

#include "platform/platform.h"

namespace xmsg {

// Names for the platform's answers, so that a failed comparison says what
// came instead of dumping bytes.
const char* name_of(Refusal refusal);
const char* name_of(RefusalReason reason);
const char* name_of(DeviceFault fault);
std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

}  // namespace xmsg
