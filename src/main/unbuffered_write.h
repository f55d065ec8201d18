#pragma once

#include <string_view>

#include "platform/platform.h"

namespace xmsg {

// Writes to standard output one byte per request, outside printing: the
// error report and the key wait. The answers are not looked at.
void write_unbuffered(Platform& platform, std::string_view bytes);

}  // namespace xmsg
