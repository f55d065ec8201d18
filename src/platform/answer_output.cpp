#include "platform/answer_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/handle_ready.h"

namespace xmsg {
namespace {

// 0 when all went, else the errno of the write that failed.
int write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR && (errno != EAGAIN || !wait_until_ready(fd, POLLOUT))) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

bool write_answer(std::string_view text) {
  int error = write_whole(STDOUT_FILENO, text);
  if (error == 0 && ::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF) {
    error = errno;
  }
  if (error == 0) return true;
  const std::string report = std::string("xmsg: write error: ") + std::strerror(error) + "\n";
  write_whole(STDERR_FILENO, report);
  return false;
}

}  // namespace xmsg
