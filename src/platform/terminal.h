#pragma once

#include <termios.h>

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

// For the time a run draws on the terminal: no echo of typed keys, no output
// flush on the break keys, no Ctrl-S pause. The modes found are put back by
// release_layout, before the process is ended by SIGTERM or SIGHUP, and while
// it is stopped by Ctrl-Z. Nothing happens when fd is not the terminal of the
// foreground job.
void hold_layout(int fd);
void release_layout();

// Reads one key press with echo, line mode and signals off; a key that sends
// several bytes is taken whole.
void read_key(int fd);

}  // namespace xmsg::terminal
