#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "platform/retrying.h"

namespace xmsg {

// A standard handle may have been left non-blocking by another process (its
// status flags are shared with whoever else holds it, so they are not ours to
// change). Where a request on it answers EAGAIN, this waits until the handle
// is ready for `events` (POLLIN, POLLOUT), so the request can be made again.
// False when even waiting fails; then the request's own failure stands.
bool wait_until_ready(int fd, short events);

// Writes all the bytes, each request made by `write_once` (a write(2) of the
// caller's choice): a handle left non-blocking may take part of them, or
// none until its reader catches up. 0 when all went, or when a write took
// nothing; else the errno that stopped it.
template <typename WriteOnce>
int write_whole(int fd, const void* from, std::size_t count, WriteOnce write_once) {
  const char* bytes = static_cast<const char*>(from);
  while (count > 0) {
    const ssize_t n = retrying([&] { return write_once(fd, bytes, count); });
    if (n == 0) return 0;
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (errno != EAGAIN || !wait_until_ready(fd, POLLOUT)) {
      return errno;
    }
  }
  return 0;
}

}  // namespace xmsg
