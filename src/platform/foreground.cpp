#include "platform/foreground.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace xmsg::foreground {
namespace {

void refuse_once(int) {}

// Asked only in the foreground, with SIGTTOU caught by a handler that does
// nothing, and without SA_RESTART: a change from the background is refused
// (EINTR) instead of stopping the process.
template <typename Change>
bool change_in_foreground(int fd, Change change) {
  if (!in_foreground(fd)) return false;
  struct sigaction refuse {};
  refuse.sa_handler = refuse_once;
  sigemptyset(&refuse.sa_mask);
  struct sigaction before {};
  // Without the refusal in place the change could stop the process.
  if (::sigaction(SIGTTOU, &refuse, &before) != 0) return false;
  const bool done = change() == 0;
  // Should this fail, a later change from the background is still refused
  // rather than stopping: nothing is lost.
  ::sigaction(SIGTTOU, &before, nullptr);
  return done;
}

}  // namespace

bool in_foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  if (group < 0) return errno == ENOTTY;
  return group == ::getpgrp();
}

bool set_modes(int fd, const termios& modes) {
  return change_in_foreground(fd, [&] { return ::tcsetattr(fd, TCSANOW, &modes); });
}

bool discard_typed_keys(int fd) {
  return change_in_foreground(fd, [&] { return ::tcflush(fd, TCIFLUSH); });
}

}  // namespace xmsg::foreground
