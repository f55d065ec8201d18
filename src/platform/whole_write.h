#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "platform/handle_ready.h"
#include "platform/retrying.h"

namespace xmsg {

// What a whole write left undone: the bytes not written, and the errno that
// stopped it. Both are 0 when all went; a write that took nothing leaves
// bytes with no error.
struct WriteLeft {
  std::size_t bytes = 0;
  int error = 0;
};

// Writes all the bytes to a handle, each request made by `write_once` (a
// write(2) of the caller's choice). A handle left non-blocking may take part
// of them, or none until its reader catches up: then it is waited on.
// Inline, so that nothing lies between the caller and the request.
template <typename WriteOnce>
WriteLeft write_whole(int fd, const void* from, std::size_t count, WriteOnce write_once) {
  const char* bytes = static_cast<const char*>(from);
  while (count > 0) {
    const ssize_t n = retrying([&] { return write_once(fd, bytes, count); });
    if (n == 0) return {count, 0};
    if (n > 0) {
      bytes += n;
      count -= static_cast<std::size_t>(n);
    } else if (errno != EAGAIN || !wait_until_ready(fd, POLLOUT)) {
      return {count, errno};
    }
  }
  return {};
}

}  // namespace xmsg
