#pragma once

#include <string_view>

#include "errors/error_code.h"

namespace xmsg {

// The text shown for a code; "Unprintable error" for a code with no entry.
std::string_view message_text(ErrorCode code);

}  // namespace xmsg
