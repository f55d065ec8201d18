#include "platform/key_reading.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/foreground.h"
#include "platform/handle_ready.h"

namespace xmsg::key_reading {
namespace {

using Clock = std::chrono::steady_clock;

// Waits at most until the deadline for a byte; nullopt when none came.
std::optional<char> read_byte_before(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return std::nullopt;
  }
}

// Waits for the first bytes of a key, also on a handle left non-blocking.
ssize_t read_waiting(int fd, char* into, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, into, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_until_ready(fd, POLLIN)) return n;
  }
}

}  // namespace

void read_whole_key(int fd) {
  char key[32];
  if (read_waiting(fd, key, sizeof key) <= 0) return;
  // The rest of a multi-byte key (an arrow key) follows within moments.
  const auto deadline = Clock::now() + std::chrono::milliseconds(30);
  while (read_byte_before(fd, deadline)) {
  }
  foreground::discard_typed_keys(fd);
}

}  // namespace xmsg::key_reading
