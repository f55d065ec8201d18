#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>

#include "scratch_dir.h"

namespace xmsg::testing {

// The real program on a pseudo-terminal, the way a user at a terminal runs
// it. Output processing is off, so what the program writes is read unchanged.
// Cursor position requests are answered as a terminal would.
class PtySession {
 public:
  explicit PtySession(const ScratchDir& dir, bool stdin_from_null = false);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Reads until the text has appeared; false on timeout.
  bool read_until(const std::string& text, std::chrono::milliseconds timeout);
  void read_for(std::chrono::milliseconds time) { read_until(std::string(1, '\0') + "\x01", time); }
  void send(const std::string& bytes);
  bool running();
  // Waits for the end; the exit status, or nullopt if it did not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Bytes typed but not read by anyone.
  int unread_input() const;
  termios modes() const;

  const std::string& output() const { return output_; }

 private:
  void pump(std::chrono::milliseconds wait);

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::size_t answered_ = 0;
};

bool same_modes(const termios& a, const termios& b);

}  // namespace xmsg::testing
