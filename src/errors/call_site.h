#pragma once

#include <cstdint>

namespace xmsg {

// Where the failing step was called from: the code that called it and the
// place right after the call. The error report prints it as the address.
struct CallSite {
  std::uint16_t code = 0;
  std::uint16_t place = 0;
  bool operator==(const CallSite&) const = default;
};

}  // namespace xmsg
