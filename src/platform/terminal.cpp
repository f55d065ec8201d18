#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

namespace xmsg::terminal {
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
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

bool in_foreground(int fd) {
  return ::tcgetpgrp(fd) == ::getpgrp();
}

// The layout hold is process-wide state: the signal handlers need it.
struct LayoutHold {
  int fd = -1;
  termios found{};
  termios held{};
  struct sigaction old_term {};
  struct sigaction old_hup {};
  struct sigaction old_stop {};
  bool term_caught = false;
  bool hup_caught = false;
  bool stop_caught = false;
};
LayoutHold hold;
volatile sig_atomic_t holding = 0;

void put_back_found_modes() {
  if (holding != 0) ::tcsetattr(hold.fd, TCSANOW, &hold.found);
}

// The signals that a hold catches block each other while one is handled.
bool install(int signal, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (const int other : {SIGTERM, SIGHUP, SIGTSTP}) sigaddset(&action.sa_mask, other);
  return ::sigaction(signal, &action, old) == 0;
}

// Takes the signal's default action now, with the modes found put back.
void act_by_default(int signal) {
  put_back_found_modes();
  ::signal(signal, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
  ::sigprocmask(SIG_BLOCK, &just, nullptr);
}

// Ends the process the way the signal would have.
void end_by_signal(int signal) {
  const int saved_errno = errno;
  act_by_default(signal);
  holding = 0;
  errno = saved_errno;
}

// Stops, and holds the layout again when continued.
void stop_by_signal(int) {
  const int saved_errno = errno;
  act_by_default(SIGTSTP);
  install(SIGTSTP, stop_by_signal, nullptr);
  if (holding != 0 && in_foreground(hold.fd)) ::tcsetattr(hold.fd, TCSANOW, &hold.held);
  errno = saved_errno;
}

// A signal that the caller has set to be ignored stays ignored.
bool catch_signal(int signal, void (*handler)(int), struct sigaction& old) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return false;
  return install(signal, handler, &old);
}

}  // namespace

void hold_layout(int fd) {
  if (holding != 0 || ::isatty(fd) != 1 || !in_foreground(fd)) return;
  if (::tcgetattr(fd, &hold.found) != 0) return;
  hold.fd = fd;
  hold.held = hold.found;
  hold.held.c_lflag &= ~(ECHO | ECHONL);
  hold.held.c_lflag |= NOFLSH;
  hold.held.c_iflag &= ~IXON;
  hold.term_caught = catch_signal(SIGTERM, end_by_signal, hold.old_term);
  hold.hup_caught = catch_signal(SIGHUP, end_by_signal, hold.old_hup);
  hold.stop_caught = catch_signal(SIGTSTP, stop_by_signal, hold.old_stop);
  holding = 1;
  if (::tcsetattr(fd, TCSANOW, &hold.held) != 0) release_layout();
}

void release_layout() {
  if (holding == 0) return;
  put_back_found_modes();
  holding = 0;
  if (hold.term_caught) ::sigaction(SIGTERM, &hold.old_term, nullptr);
  if (hold.hup_caught) ::sigaction(SIGHUP, &hold.old_hup, nullptr);
  if (hold.stop_caught) ::sigaction(SIGTSTP, &hold.old_stop, nullptr);
}

ModeGuard::ModeGuard(int fd) : fd_(fd) {
  saved_ = ::tcgetattr(fd, &original_) == 0;
}

ModeGuard::~ModeGuard() {
  if (saved_) ::tcsetattr(fd_, TCSANOW, &original_);
}

void read_key(int fd) {
  ModeGuard guard(fd);
  if (!guard.saved()) return;
  termios raw = guard.original();
  raw.c_lflag &= ~(ICANON | ECHO | ISIG);
  raw.c_iflag &= ~(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return;
  char key[32];
  ssize_t n;
  do {
    n = ::read(fd, key, sizeof key);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return;
  // The rest of a multi-byte key (an arrow key) follows within moments.
  const auto deadline = Clock::now() + std::chrono::milliseconds(30);
  while (read_byte_before(fd, deadline)) {
  }
  ::tcflush(fd, TCIFLUSH);
}

}  // namespace xmsg::terminal
