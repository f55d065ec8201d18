#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace xmsg::terminal {
namespace {

using Clock = std::chrono::steady_clock;

ssize_t write_all(int fd, const char* bytes, std::size_t count) {
  ssize_t n;
  do {
    n = ::write(fd, bytes, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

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

// The last "ESC [ row ; col R" in what the terminal answered.
std::optional<CursorPosition> parse_report(const std::string& answer) {
  const auto esc = answer.rfind("\x1b[");
  if (esc == std::string::npos) return std::nullopt;
  int row = 0, column = 0;
  char r = 0;
  if (std::sscanf(answer.c_str() + esc, "\x1b[%d;%d%c", &row, &column, &r) != 3 || r != 'R') {
    return std::nullopt;
  }
  if (row < 1 || column < 1) return std::nullopt;
  return CursorPosition{row - 1, column - 1};
}

bool in_foreground(int fd) {
  return ::tcgetpgrp(fd) == ::getpgrp();
}

}  // namespace

ModeGuard::ModeGuard(int fd) : fd_(fd) {
  saved_ = ::tcgetattr(fd, &original_) == 0;
}

ModeGuard::~ModeGuard() {
  if (saved_) ::tcsetattr(fd_, TCSANOW, &original_);
}

std::optional<CursorPosition> query_cursor(int in_fd, int out_fd) {
  // A background job must not touch the terminal's modes: it would be stopped.
  if (!in_foreground(in_fd)) return std::nullopt;
  ModeGuard guard(in_fd);
  if (!guard.saved()) return std::nullopt;
  termios quiet = guard.original();
  quiet.c_lflag &= ~(ICANON | ECHO);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  if (::tcsetattr(in_fd, TCSANOW, &quiet) != 0) return std::nullopt;
  static constexpr char kAsk[] = "\x1b[6n";
  if (write_all(out_fd, kAsk, sizeof kAsk - 1) != sizeof kAsk - 1) return std::nullopt;

  const auto deadline = Clock::now() + std::chrono::milliseconds(100);
  std::string answer;
  while (answer.size() < 64) {
    const auto c = read_byte_before(in_fd, deadline);
    if (!c) break;
    answer += *c;
    if (*c == 'R') break;
  }
  return parse_report(answer);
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
