/*
 * Finds which of descriptors 0 to 2 are closed with one poll, or fcntl if poll fails, then
 * occupies each in ascending order.
 */
#include "platform/standard_handles.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace xmsg {
namespace {

void fill_standard_handle(int fd) {
  int filler = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  // A directory still takes up the number, though reads and writes on it fail.
  if (filler < 0) filler = ::open("/", O_RDONLY | O_DIRECTORY);
  // open returns the lowest free number: with 0 and 2 closed, the calls get 0, then 2, so filler
  // already is fd and must stay open.
  if (filler < 0 || filler == fd) return;
  ::dup2(filler, fd);
  ::close(filler);
}

}  // namespace

// All three asked at once: a closed one answers POLLNVAL.
void fill_closed_standard_handles() {
  std::array<pollfd, 3> handles{
      {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
  const bool asked = ::poll(handles.data(), handles.size(), 0) >= 0;
  for (const pollfd& handle : handles) {
    const bool closed = asked ? (handle.revents & POLLNVAL) != 0
                              : ::fcntl(handle.fd, F_GETFD) == -1 && errno == EBADF;
    if (closed) fill_standard_handle(handle.fd);
  }
}

}  // namespace xmsg
