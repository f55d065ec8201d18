#pragma once

#include <termios.h>

#include <optional>

#include "platform/platform.h"

namespace xmsg::terminal {

// Puts a terminal's modes back as they were when it goes out of scope.
class ModeGuard {
 public:
  explicit ModeGuard(int fd);
  ~ModeGuard();
  ModeGuard(const ModeGuard&) = delete;
  ModeGuard& operator=(const ModeGuard&) = delete;

  bool saved() const { return saved_; }
  const termios& original() const { return original_; }

 private:
  int fd_;
  termios original_{};
  bool saved_ = false;
};

// Asks the terminal where its cursor stands (ESC [ 6 n), waiting briefly.
std::optional<CursorPosition> query_cursor(int in_fd, int out_fd);

// Reads one key press with echo, line mode and signals off; a key that sends
// several bytes is taken whole.
void read_key(int fd);

}  // namespace xmsg::terminal
