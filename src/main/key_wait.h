#pragma once

#include <string_view>

#include "platform/platform.h"

namespace xmsg {

// Keeps the report on an interactive screen until a new key is pressed.
void key_wait(Platform& platform);

// Writes to standard output one byte per request, outside printing.
void write_unbuffered(Platform& platform, std::string_view bytes);

}  // namespace xmsg
