#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "child_process.h"

namespace xmsg::testing {

using Clock = std::chrono::steady_clock;

namespace {

// Makes the calling process a job of its own, in the terminal's foreground,
// as a shell with job control would.
void become_foreground_job() {
  ::setpgid(0, 0);
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
  ::tcsetpgrp(STDOUT_FILENO, ::getpgrp());
}

// The session leader stays behind, like a shell, so the job is not orphaned
// and Ctrl-Z really stops it. When the job stops it takes the terminal back
// (and its own modes, if it restores them); told 'f', it gives the terminal
// to the job. It ends with the job's status.
[[noreturn]] void act_as_shell(pid_t job, int commands, bool restores, const termios& own) {
  ::signal(SIGTTOU, SIG_IGN);
  for (;;) {
    int status = 0;
    if (::waitpid(job, &status, WUNTRACED | WNOHANG) == job) {
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      if (WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
      if (WIFSTOPPED(status)) {
        ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        if (restores) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &own);
      }
    }
    pollfd p{commands, POLLIN, 0};
    char command = 0;
    if (::poll(&p, 1, 5) > 0 && ::read(commands, &command, 1) == 1 && command == 'f') {
      ::tcsetpgrp(STDIN_FILENO, job);
    }
  }
}

}  // namespace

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
  if (options.min_and_time) {
    modes.c_cc[VMIN] = options.min_and_time->first;
    modes.c_cc[VTIME] = options.min_and_time->second;
  }
  ::tcsetattr(slave_, TCSANOW, &modes);
  ::tcgetattr(slave_, &initial_modes_);
  if (options.nonblocking && ::fcntl(slave_, F_SETFL, ::fcntl(slave_, F_GETFL) | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot make the terminal non-blocking");
  }
  int commands[2];
  if (::pipe2(commands, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  leader_commands_ = commands[1];
  child_ = ::fork();
  if (child_ == 0) {
    ::close(master_);
    ::close(commands[1]);
    if (options.own_session) {
      if (::setsid() < 0) ::_exit(126);
      for (const int fd : {0, 1, 2}) ::dup2(slave_, fd);
    } else if (::login_tty(::dup(slave_)) != 0) {
      ::_exit(126);
    }
    if (options.stdin_from_null) {
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
    }
    const int leader_in = ::dup2(commands[0], 3);
    ::close_range(4, ~0U, 0);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    if (options.as_job) {
      const pid_t job = ::fork();
      if (job < 0) ::_exit(126);
      if (job > 0) act_as_shell(job, leader_in, options.shell_restores_modes, initial_modes_);
      become_foreground_job();
    }
    ::close(leader_in);
    reset_signals();
    if (options.hangup_ignored) ::signal(SIGHUP, SIG_IGN);
    exec_program({});
  }
  ::close(commands[0]);
  if (child_ < 0) throw std::runtime_error("cannot start the program");
  // The slave stays open here too, so that unread input can be counted.
}

PtySession::~PtySession() {
  if (child_ > 0 && !status_) {
    if (const pid_t job = ::tcgetpgrp(master_); job > 0 && job != child_) ::kill(-job, SIGKILL);
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
  ::close(leader_commands_);
}

void PtySession::pump(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char chunk[4096];
  const ssize_t n = ::read(master_, chunk, sizeof chunk);
  if (n > 0) output_.append(chunk, static_cast<std::size_t>(n));
}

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

void PtySession::send(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

bool PtySession::running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(child_, &status, WNOHANG) == child_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() > deadline) return std::nullopt;
    pump(std::chrono::milliseconds(5));
  }
  pump(std::chrono::milliseconds(20));  // what was written just before the end
  return status_;
}

// In canonical mode FIONREAD counts whole lines only; a key left without a
// line end would go uncounted. Counted with ICANON off, then put back.
int PtySession::unread_input() const {
  const termios modes = this->modes();
  termios raw = modes;
  raw.c_lflag &= ~ICANON;
  if ((modes.c_lflag & ICANON) != 0 && ::tcsetattr(slave_, TCSANOW, &raw) != 0) {
    throw std::runtime_error("cannot count what is left unread");
  }
  int pending = 0;
  ::ioctl(slave_, FIONREAD, &pending);
  if ((modes.c_lflag & ICANON) != 0) ::tcsetattr(slave_, TCSANOW, &modes);
  return pending;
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

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace xmsg::testing

namespace xmsg::testing {

pid_t PtySession::foreground_job() const {
  return ::tcgetpgrp(master_);
}

void PtySession::give_terminal_to_job(pid_t job) {
  if (::write(leader_commands_, "f", 1) != 1) throw std::runtime_error("the leader is gone");
  // As a shell's fg, the terminal is the job's before anything else happens.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (foreground_job() != job && Clock::now() < deadline) pump(std::chrono::milliseconds(1));
}

namespace {

char process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto after_name = stat.rfind(')');
  if (after_name == std::string::npos || after_name + 2 >= stat.size()) return '?';
  return stat[after_name + 2];
}

}  // namespace

bool process_is_stopped(pid_t pid) {
  return process_state(pid) == 'T';
}

bool process_is_sleeping(pid_t pid) {
  return process_state(pid) == 'S';
}

}  // namespace xmsg::testing
