#pragma once

#include "errors/error_code.h"
#include "platform/platform.h"

namespace xmsg {

// A refused request: 70 for a sharing or lock conflict, else 75.
ErrorCode refusal_code(const Outcome& outcome);

// A hardware-level failure, by its kind.
ErrorCode device_failure_code(DeviceFault fault);

// The code of any failed request: a device failure by its kind, unless it
// names a sharing or lock conflict; the rest by the refusal rule.
ErrorCode failure_code(const Outcome& outcome);

}  // namespace xmsg
