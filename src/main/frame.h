#pragma once

#include "conversion/conversion_run.h"
#include "errors/call_site.h"
#include "platform/platform.h"

namespace xmsg {

// The closing of all channels at the end has an address of its own.
namespace end_sequence_sites {
inline constexpr CallSite kCloseAll{0x3100, 0x0010};
}

// Starts the program, runs the conversion, reports a failure and ends.
// Returns the exit status: 0 after a normal end, else the last report's code.
int run_program(Platform& platform, PassMode passes = PassMode::QuietInBulk);

}  // namespace xmsg
