#include "platform/handle_ready.h"

#include <poll.h>

#include <cerrno>

namespace xmsg {

bool wait_until_ready(int fd, short events) {
  for (;;) {
    pollfd wanted{fd, events, 0};
    const int ready = ::poll(&wanted, 1, -1);
    if (ready > 0) return true;  // an error or hang-up is the request's to tell
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace xmsg
