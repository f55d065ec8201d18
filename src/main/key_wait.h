#pragma once

#include "platform/platform.h"

namespace xmsg {

// Keeps the report on an interactive screen until a new key is pressed.
void key_wait(Platform& platform);

}  // namespace xmsg
