#pragma once

#include <unistd.h>

namespace xmsg::testing {

// Root ignores permission bits and may give files away and mount: tests
// that need either ask this, and skip saying why where it is false.
inline bool running_as_root() {
  return ::geteuid() == 0;
}

}  // namespace xmsg::testing
