#include "platform/foreground.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace xmsg::foreground {
namespace {

volatile sig_atomic_t stop_came = 0;

void note_stop(int) {
  stop_came = 1;
}

// Asked only in the foreground, with SIGTTOU unblocked and caught by a
// handler that only notes it, without SA_RESTART: a change from the
// background is refused (EINTR) instead of stopping the process, or going
// through where SIGTTOU was blocked.
template <typename Change>
bool change_in_foreground(int fd, Change change) {
  if (!in_foreground(fd)) return false;
  struct sigaction note {};
  note.sa_handler = note_stop;
  sigemptyset(&note.sa_mask);
  struct sigaction before {};
  // Without the refusal in place the change could stop the process.
  if (::sigaction(SIGTTOU, &note, &before) != 0) return false;
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, SIGTTOU);
  sigset_t mask_before;
  stop_came = 0;
  ::sigprocmask(SIG_UNBLOCK, &just, &mask_before);
  const bool done = change() == 0;
  // Blocked again alone: setting the whole mask back through the C library
  // would unblock signals 32 and 33, which it keeps out of any mask it sets.
  if (sigismember(&mask_before, SIGTTOU) == 1) ::sigprocmask(SIG_BLOCK, &just, nullptr);
  // Should this fail, a later change from the background is still refused
  // rather than stopping: nothing is lost.
  ::sigaction(SIGTTOU, &before, nullptr);
  // Where the change went through, the SIGTTOU was sent by another process
  // (kill): sent again, it waits, blocked, as it would have.
  if (done && stop_came != 0) ::raise(SIGTTOU);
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
