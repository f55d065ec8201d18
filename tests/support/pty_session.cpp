/*
 * Runs the program on a pseudo-terminal and lets a test type, read the screen, inspect modes and
 * move the terminal between jobs. The constructor sets up the terminal and two pipes, then forks;
 * the child becomes the program, or with as_job a small shell that forks it and obeys one-letter
 * commands from the first pipe while reporting stops on the second. The test's side gathers output
 * through pump, which the waiting methods call repeatedly so that the program is not held up by a
 * full terminal. The free functions at the end read a process's state from /proc.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "child_process.h"

namespace xmsg::testing {

using Clock = std::chrono::steady_clock;

namespace {

// Makes the calling process a job of its own, in the terminal's foreground,
// as a shell with job control would.
void become_foreground_job() {
  ::setpgid(0, 0);
  // The new group is still in the background, and tcsetpgrp from there raises SIGTTOU, which by
  // default would stop the process. With the signal blocked the call goes through.
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
  ::tcsetpgrp(STDOUT_FILENO, ::getpgrp());
}

// Starts the second run in the job's process group, as xargs -P starts one
// beside another.
pid_t start_second(pid_t job, const std::filesystem::path& dir) {
  const pid_t second = ::fork();
  // The parent gets the process id, or -1 when the fork fails; act_as_shell then still counts no
  // second run, and a later 's' tries again.
  if (second != 0) return second;
  ::setpgid(0, job);
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  reset_signals();
  exec_program({});
}

// The session leader stays behind, like a shell, so the job is not orphaned
// and Ctrl-Z really stops it. When a run of the job stops it takes the
// terminal back (and its own modes, if it restores them); told 'f', it gives
// the terminal to the job, told 'b' it takes it back, told 's' it starts the
// second run. It ends with the job's status once every run has ended (125
// when the second did not end with 0).
[[noreturn]] void act_as_shell(pid_t job, int commands, int reports, bool restores,
                               const termios& own,
                               const std::optional<std::filesystem::path>& second_dir) {
  ::signal(SIGTTOU, SIG_IGN);
  std::optional<int> job_status;
  pid_t second = -1;
  std::optional<int> second_status;
  for (;;) {
    int status = 0;
    // Asks about either run without blocking; WUNTRACED makes stops show up as well as ends.
    const pid_t changed = ::waitpid(-1, &status, WUNTRACED | WNOHANG);
    if (changed > 0 && (WIFEXITED(status) || WIFSIGNALED(status))) {
      // Death by a signal is told as shells tell it: SIGINT, number 2, gives 130.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      (changed == job ? job_status : second_status) = code;
    } else if (changed > 0 && WIFSTOPPED(status)) {
      const auto signal = static_cast<char>(WSTOPSIG(status));
      if (::write(reports, &signal, 1) != 1) ::_exit(126);
      // Its modes back first, then the terminal: once a test sees the shell
      // in the foreground, the shell's modes are on it.
      if (restores) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &own);
      ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    }
    // With no second run the job's end is enough. A job that ends with 0 beside a second run that
    // ends with 1 gives 125.
    if (job_status && (second < 0 || second_status)) {
      ::_exit(second_status.value_or(0) != 0 ? 125 : *job_status);
    }
    // The wait of 5 ms also paces the loop, so that ends and stops are noticed soon without
    // spinning.
    pollfd p{commands, POLLIN, 0};
    char command = 0;
    if (::poll(&p, 1, 5) <= 0 || ::read(commands, &command, 1) != 1) continue;
    // The leader may be in the background here; ignoring SIGTTOU, as set above, lets the call
    // succeed from there.
    if (command == 'f') ::tcsetpgrp(STDIN_FILENO, job);
    if (command == 'b') ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    if (command == 's' && second_dir && second < 0) second = start_second(job, *second_dir);
  }
}

void make_raw_output(int slave, termios& initial) {
  termios modes{};
  ::tcgetattr(slave, &modes);
  // Without output processing a line feed is not turned into carriage return and line feed, so the
  // master reads the bytes as written. The modes are read back afterwards, so that initial holds
  // what the terminal really took.
  modes.c_oflag &= ~OPOST;
  ::tcsetattr(slave, TCSANOW, &modes);
  ::tcgetattr(slave, &initial);
}

// In canonical mode FIONREAD counts whole lines only; a key left without a
// line end would go uncounted. Counted with ICANON off, then put back.
int unread_on(int slave) {
  termios modes{};
  ::tcgetattr(slave, &modes);
  termios raw = modes;
  raw.c_lflag &= ~ICANON;
  // TCSANOW leaves the input queue alone; TCSAFLUSH would throw away the very bytes to be counted.
  if ((modes.c_lflag & ICANON) != 0 && ::tcsetattr(slave, TCSANOW, &raw) != 0) {
    throw std::runtime_error("cannot count what is left unread");
  }
  int pending = 0;
  ::ioctl(slave, FIONREAD, &pending);
  if ((modes.c_lflag & ICANON) != 0) ::tcsetattr(slave, TCSANOW, &modes);
  return pending;
}

}  // namespace

// The terminal gets its size and modes before the fork, so the program finds them in place from
// its first instruction. Setup failures in the parent throw; in the child most end it with status
// 126.
PtySession::PtySession(const ScratchDir& dir, const PtyOptions& options) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  termios modes{};
  ::tcgetattr(slave_, &modes);
  modes.c_oflag &= ~OPOST;
  modes.c_lflag |= options.local_flags_on;
  // These two take effect only while the terminal is out of canonical mode.
  if (options.min_and_time) {
    modes.c_cc[VMIN] = options.min_and_time->first;
    modes.c_cc[VTIME] = options.min_and_time->second;
  }
  ::tcsetattr(slave_, TCSANOW, &modes);
  ::tcgetattr(slave_, &initial_modes_);
  // The flag belongs to the open file that the child's handles 0, 1 and 2 are copied from, so the
  // program sees it too.
  if (options.nonblocking && ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the terminal non-blocking");
  }
  if (options.input_on_other_terminal) {
    if (::openpty(&input_master_, &input_slave_, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    make_raw_output(input_slave_, input_initial_modes_);
  }
  int commands[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  leader_commands_ = commands[1];
  int reports[2];
  // Non-blocking, so that stops_seen can empty the pipe and return instead of waiting for the next
  // stop.
  if (::pipe2(reports, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
  leader_reports_ = reports[0];
  child_ = ::fork();
  if (child_ == 0) {
    ::close(master_);
    ::close(commands[1]);
    // A new session whose handles are merely copied has no controlling terminal. login_tty also
    // starts a session, but makes the terminal its controlling one; it closes the handle it is
    // given, hence the duplicate.
    if (options.own_session) {
      if (::setsid() < 0) ::_exit(126);
      for (const int fd : {0, 1, 2}) ::dup2(slave_, fd);
    } else if (::login_tty(::dup(slave_)) != 0) {
      ::_exit(126);
    }
    // This and the next two choices replace handle 0 alone, after the session is made, so output
    // and the controlling terminal stay as they are.
    if (options.stdin_from_null) {
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
    }
    if (options.input_on_other_terminal) ::dup2(input_slave_, 0);
    if (options.input_on_master) {
      // Gives the program the master side of a fresh pseudo-terminal as input; O_NOCTTY keeps the
      // open from changing the controlling terminal.
      const int master = ::open("/dev/ptmx", O_RDWR | O_NOCTTY);
      if (master < 0 || ::dup2(master, 0) != 0) ::_exit(126);
    }
    // At 3 and 4 the two ends stay clear of the standard handles, and all from 5 up can be closed
    // at once. dup2 drops close-on-exec, so they are closed by hand before the program starts.
    const int leader_in = ::dup2(commands[0], 3);
    const int leader_out = ::dup2(reports[1], 4);
    ::close_range(5, ~0U, 0);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    // In this mode child_ is the shell and the program is its child, so the status seen by the
    // test is the one the shell passes on.
    if (options.as_job) {
      const pid_t job = ::fork();
      if (job < 0) ::_exit(126);
      if (job > 0) {
        act_as_shell(job, leader_in, leader_out, options.shell_restores_modes, initial_modes_,
                     options.second_dir);
      }
      become_foreground_job();
    }
    ::close(leader_in);
    ::close(leader_out);
    reset_signals();
    // Must follow reset_signals, which would undo it; an ignored signal stays ignored across the
    // exec.
    if (options.hangup_ignored) ::signal(SIGHUP, SIG_IGN);
    if (!options.strace.empty()) {
      // A sanitized program's leak check cannot run under a tracer, and ends
      // the run with status 1: leaks are looked for in the untraced runs.
      const char* asan = std::getenv("ASAN_OPTIONS");
      // A value of "a=1" becomes "a=1:detect_leaks=0"; an unset or empty one leaves just the last
      // part.
      const std::string no_leak_check =
          (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
      ::setenv("ASAN_OPTIONS", no_leak_check.c_str(), 1);
      // The trace itself is thrown away, so that it does not mix with the program's output on the
      // terminal.
      std::vector<std::string> strace{"strace", "-o", "/dev/null"};
      strace.insert(strace.end(), options.strace.begin(), options.strace.end());
      exec_program_under(strace);
    }
    exec_program({});
  }
  ::close(commands[0]);
  ::close(reports[1]);
  if (child_ < 0) throw std::runtime_error("cannot start the program");
  // The slave stays open here too, so that unread input can be counted.
}

PtySession::~PtySession() {
  if (child_ > 0 && !status_) {
    // Killing the shell alone would leave its job running, so the whole foreground group goes
    // first. Where that group is the child's own, the kill below is enough.
    if (const pid_t job = ::tcgetpgrp(master_); job > 0 && job != child_) ::kill(-job, SIGKILL);
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
  ::close(leader_commands_);
  ::close(leader_reports_);
  if (input_master_ >= 0) ::close(input_master_);
  if (input_slave_ >= 0) ::close(input_slave_);
}

// Takes at most one chunk of 4096 bytes, waiting no longer than told; with nothing to read, or on
// an error, output_ stays as it is.
void PtySession::pump(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char chunk[4096];
  const ssize_t n = ::read(master_, chunk, sizeof chunk);
  if (n > 0) output_.append(chunk, static_cast<std::size_t>(n));
}

// Searches all output since the start, so a text that was shown earlier matches at once. To wait
// for a second showing, a test needs a text that differs.
bool PtySession::read_until(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, std::chrono::milliseconds(20)));
  }
  return true;
}

// Bytes written to the master arrive as typed keys, so the terminal's modes decide whether a
// Ctrl-C becomes a signal. A partial write counts as a failure.
void PtySession::send(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

bool PtySession::running() {
  if (status_) return false;
  int status = 0;
  // The status can be collected just once, so it is kept in status_ and later calls answer from
  // there. A stopped child still counts as running, since stops are not asked for.
  if (::waitpid(child_, &status, WNOHANG) == child_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // Reads while waiting, because a program blocked on a full terminal would never end. On a
  // timeout the program is left running.
  while (running()) {
    if (Clock::now() > deadline) return std::nullopt;
    pump(std::chrono::milliseconds(5));
  }
  pump(std::chrono::milliseconds(20));  // what was written just before the end
  return status_;
}

int PtySession::unread_input() const {
  return unread_on(slave_);
}

termios PtySession::modes() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

void PtySession::set_modes(const termios& modes) {
  if (::tcsetattr(slave_, TCSANOW, &modes) != 0) throw std::runtime_error("tcsetattr failed");
}

void make_input_a_directory(const ScratchDir& dir) {
  std::filesystem::create_directory(dir / "msg.dat");
}

// One mebibyte gives 1 << 20 = 1048576 zero bytes. Growing the empty file makes it read as the
// same zeros without writing them.
LongRun::LongRun(std::size_t mebibytes) : input(mebibytes << 20, '\0') {
  write_file(dir / "msg.dat", "");
  std::filesystem::resize_file(dir / "msg.dat", input.size());
}

// Compares the four flag words and the control characters; line speeds are left out.
bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace xmsg::testing

namespace xmsg::testing {

pid_t PtySession::foreground_job() const {
  return ::tcgetpgrp(master_);
}

void PtySession::tell_leader(char command) {
  if (::write(leader_commands_, &command, 1) != 1) throw std::runtime_error("the leader is gone");
}

// Reads until the pipe is empty and returns every stop since the start, oldest first, not just the
// new ones.
std::vector<int> PtySession::stops_seen() {
  char signal = 0;
  while (::read(leader_reports_, &signal, 1) == 1) stops_.push_back(signal);
  return stops_;
}

void PtySession::start_second_run() {
  tell_leader('s');
}

// The job should hold the terminal when this is called: the wait ends when the foreground group
// changes, or quietly after 5 seconds.
void PtySession::take_terminal_from_job() {
  const pid_t job = foreground_job();
  tell_leader('b');
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (foreground_job() == job && Clock::now() < deadline) pump(std::chrono::milliseconds(1));
}

void PtySession::send_to_input(const std::string& bytes) {
  if (::write(input_master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the input terminal");
  }
}

// Takes what is there now without waiting. What is read is gone from the terminal, so the next
// call returns only newer bytes, unlike output_, which grows.
std::string PtySession::input_shown() {
  std::string shown;
  pollfd p{input_master_, POLLIN, 0};
  char chunk[4096];
  while (::poll(&p, 1, 0) > 0) {
    const ssize_t n = ::read(input_master_, chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
  }
  return shown;
}

int PtySession::input_unread() const {
  return unread_on(input_slave_);
}

termios PtySession::input_modes() const {
  termios modes{};
  ::tcgetattr(input_slave_, &modes);
  return modes;
}

void PtySession::give_terminal_to_job(pid_t job) {
  tell_leader('f');
  // As a shell's fg, the terminal is the job's before anything else happens.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (foreground_job() != job && Clock::now() < deadline) pump(std::chrono::milliseconds(1));
}

namespace {

char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces and parentheses, so the last one is sought: "12
  // (a) b) S 1" gives 'S', two places after it.
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos || after_name + 2 >= stat.size()) return '?';
  return stat[after_name + 2];
}

}  // namespace

bool process_is_stopped(pid_t pid) {
  return process_state(pid) == 'T';
}

bool process_is_sleeping(pid_t pid) {
  // Interruptible sleep only; a process in uninterruptible sleep shows 'D' and does not count.
  return process_state(pid) == 'S';
}

// User and system time together, in clock ticks. The process must still have its /proc entry.
long process_cpu_ticks(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 13; ++i) fields >> field;
  fields >> utime >> stime;
  return utime + stime;
}

pid_t first_child(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
  std::istringstream children(read_file(path + "/children"));
  pid_t child = -1;
  // With no children the text is empty, the read fails and child stays -1.
  children >> child;
  return child;
}

std::optional<std::pair<long, std::uint64_t>> system_call_of(pid_t pid) {
  std::istringstream line(read_file("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  std::string first;
  std::string second;
  // The line holds the call's number, then its arguments: "7 0x7f10 0x1 0x5" gives 7 and the
  // second argument, 1. A process on the processor shows "running", and one blocked outside a call
  // shows -1; both give nullopt.
  if (!(line >> number >> first >> second) || number < 0) return std::nullopt;
  std::uint64_t argument = 0;
  // from_chars does not accept the 0x prefix in base 16, so it is skipped first.
  const char* digits = second.c_str() + (second.starts_with("0x") ? 2 : 0);
  const auto [end, error] = std::from_chars(digits, second.c_str() + second.size(), argument, 16);
  if (error != std::errc() || end != second.c_str() + second.size()) return std::nullopt;
  return std::pair{number, argument};
}

bool have_strace() {
  // Tracing a trivial command shows that strace is not merely installed but also allowed to trace
  // here.
  return ::system("strace -o /dev/null true >/dev/null 2>&1") == 0;
}

}  // namespace xmsg::testing
