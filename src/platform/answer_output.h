#pragma once

#include <string_view>

namespace xmsg {

// Writes a short answer (the usage, the version) to standard output whole,
// and closes it, so that a late failure shows too. A failed write is told the
// way Unix utilities tell it, "xmsg: write error: <the system's reason>" on
// standard error; then false.
bool write_answer(std::string_view text);

}  // namespace xmsg
