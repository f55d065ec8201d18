#pragma once

#include <string_view>

#include "platform/platform.h"

namespace xmsg {

// Writes a short answer (the usage, the version) to standard output whole,
// and closes it, so that a late failure shows too. A failure is told the way
// Unix utilities tell it, "xmsg: write error: <the system's reason>" on
// standard error; then false.
bool write_answer(Platform& platform, std::string_view text);

}  // namespace xmsg
