#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scratch_dir.h"

namespace xmsg::testing {

// The real program on a pseudo-terminal, the way a user at a terminal runs
// it. Output processing is off, so what the program writes is read unchanged.
struct PtyOptions {
  bool stdin_from_null = false;
  // In a process group of its own under a session leader that acts as a
  // shell with job control: when the job stops, the leader takes the terminal
  // back, and gives it to the job again when told to.
  bool as_job = false;
  // The leader also puts its own modes back when the job stops, as bash does;
  // sh and a script put nothing back.
  bool shell_restores_modes = false;
  // SIGHUP ignored at start, as under nohup.
  bool hangup_ignored = false;
  // Started with setsid: the terminal is its standard handles but not its
  // session's controlling terminal, so there is no job control on it.
  bool own_session = false;
  // The terminal's status flags left non-blocking, as another program on it
  // may leave them (they are shared by every handle of that opening).
  bool nonblocking = false;
  // VMIN and VTIME as the terminal has them at start, when not Linux's own.
  std::optional<std::pair<cc_t, cc_t>> min_and_time = std::nullopt;
  // Local mode flags set at start besides Linux's own, as `stty echonl` sets them.
  tcflag_t local_flags_on = 0;
  // Standard input on a terminal of its own, which the test types on
  // (send_to_input); standard output and error stay on the first.
  bool input_on_other_terminal = false;
  // Standard input on a pseudo-terminal's master end, whose other end no
  // program holds (`exec 0<>/dev/ptmx`).
  bool input_on_master = false;
  // Run by strace with these arguments (its output to /dev/null).
  std::vector<std::string> strace = {};
  // as_job only: a second run, in this directory and in the job's process
  // group, that the leader starts when told (start_second_run), as xargs -P
  // starts one beside the other. The leader ends when both have ended.
  std::optional<std::filesystem::path> second_dir = std::nullopt;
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
  // Bytes typed but not read by anyone, whole lines or not.
  int unread_input() const;
  termios modes() const;
  // Changes the modes as another program on the terminal would.
  void set_modes(const termios& modes);
  // The modes the terminal had before the program started.
  const termios& initial_modes() const { return initial_modes_; }
  // The process group in the terminal's foreground.
  pid_t foreground_job() const;
  // Has the leader give the terminal to the job, as `fg` does before its
  // SIGCONT, and waits until it has (as_job only).
  void give_terminal_to_job(pid_t job);
  // Has the leader take the terminal back while the job runs on, as a
  // shell's job control may, and waits until it has (as_job only).
  void take_terminal_from_job();
  void start_second_run();
  // The signal of each stop of a run that the leader has seen, in order
  // (as_job only).
  std::vector<int> stops_seen();

  // The terminal that standard input is on (input_on_other_terminal).
  void send_to_input(const std::string& bytes);
  std::string input_shown();  // what that terminal has shown, its echo
  int input_unread() const;
  termios input_modes() const;
  const termios& input_initial_modes() const { return input_initial_modes_; }

  const std::string& output() const { return output_; }

 private:
  void pump(std::chrono::milliseconds wait);
  void tell_leader(char command);

  int master_ = -1;
  int slave_ = -1;
  int leader_commands_ = -1;
  int leader_reports_ = -1;
  std::vector<int> stops_;
  pid_t child_ = -1;
  std::optional<int> status_;
  std::string output_;
  termios initial_modes_{};
  int input_master_ = -1;
  int input_slave_ = -1;
  termios input_initial_modes_{};
};

bool same_modes(const termios& a, const termios& b);

// A msg.dat of zeros, sparse, so that it costs no time to make. 64 MiB take
// about a second on a terminal; their dots are more than a terminal holds
// unread, so a run whose output is not read waits in a write, mid-run.
struct LongRun {
  explicit LongRun(std::size_t mebibytes = 64);
  ScratchDir dir;
  std::string input;
};

// The key wait's prompt, and the report of a run whose msg.dat is a
// directory: the way to reach the key wait at once.
inline const std::string kPrompt = "\r\nHit any key to return to system";
inline const std::string kReport =
    "\r\nPath/File access error in module XMSG     at address 1100:0010\r\n";
void make_input_a_directory(const ScratchDir& dir);
bool process_is_stopped(pid_t pid);
// Waiting in the kernel: in a sleep, a read, a poll.
bool process_is_sleeping(pid_t pid);
// User and system time used so far, in clock ticks.
long process_cpu_ticks(pid_t pid);
// The first child of a process (the program that strace runs); -1 if none.
pid_t first_child(pid_t pid);
// The number of the system call the process is in or stopped at, and its
// second argument (an ioctl's request); nullopt when it is in none. The
// argument has 64 bits in a 32-bit test too: the process may not have
// become the 32-bit program yet, and a 64-bit one passes addresses.
std::optional<std::pair<long, std::uint64_t>> system_call_of(pid_t pid);
// Whether strace is installed and may trace here (a container may refuse
// ptrace).
bool have_strace();

}  // namespace xmsg::testing
