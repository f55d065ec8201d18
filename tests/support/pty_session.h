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
struct PtyOptions {
  bool stdin_from_null = false;
  // In a process group of its own under a waiting session leader, as from a
  // shell with job control.
  bool as_job = false;
  // SIGHUP ignored at start, as under nohup.
  bool hangup_ignored = false;
};

class PtySession {
 public:
  explicit PtySession(const ScratchDir& dir, const PtyOptions& options = {});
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
  // The modes the terminal had before the program started.
  const termios& initial_modes() const { return initial_modes_; }
  // The process group in the terminal's foreground.
  pid_t foreground_job() const;

  const std::string& output() const { return output_; }

 private:
  void pump(std::chrono::milliseconds wait);

  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;
  std::optional<int> status_;
  std::string output_;
  termios initial_modes_{};
};

bool same_modes(const termios& a, const termios& b);
bool process_is_stopped(pid_t pid);

}  // namespace xmsg::testing
