/*
 * Runs the program in a forked child on the slave side of a pseudo-terminal and plays the user on
 * the master side. Output is read only in pump, which read_until and wait_exit call repeatedly, so
 * nothing is collected or answered between those calls. Everything read stays in output_, and the
 * exit status, once reaped, stays in status_.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstring>
#include <stdexcept>

namespace xmsg::testing {

using Clock = std::chrono::steady_clock;

PtySession::PtySession(const ScratchDir& dir, bool stdin_from_null) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error("openpty failed");
  }
  termios modes{};
  ::tcgetattr(slave_, &modes);
  // With OPOST on, the terminal could turn a written LF into CR LF before the master reads it.
  modes.c_oflag &= ~OPOST;
  ::tcsetattr(slave_, TCSANOW, &modes);
  child_ = ::fork();
  if (child_ == 0) {
    ::close(master_);
    if (::login_tty(::dup(slave_)) != 0) ::_exit(126);
    // Done after login_tty, so the pseudo-terminal stays the controlling terminal although
    // descriptor 0 no longer leads to it.
    if (stdin_from_null) {
      const int null_fd = ::open("/dev/null", O_RDONLY);
      ::dup2(null_fd, 0);
    }
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(XMSG_BINARY, "xmsg", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The slave stays open here too, so that unread input can be counted.
}

PtySession::~PtySession() {
  // Once status_ is set the child has been reaped and its pid may belong to another process, so it
  // must not be signalled.
  if (child_ > 0 && !status_) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  ::close(master_);
  ::close(slave_);
}

void PtySession::pump(std::chrono::milliseconds wait) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
  char chunk[4096];
  const ssize_t n = ::read(master_, chunk, sizeof chunk);
  if (n > 0) output_.append(chunk, static_cast<std::size_t>(n));
  // Answer each cursor request: row 5, column 1.
  for (std::size_t at; (at = output_.find("\x1b[6n", answered_)) != std::string::npos;) {
    // Moving past the four bytes answers each request once. The search covers all output from here
    // on, so a request split between two reads is found when its rest arrives.
    answered_ = at + 4;
    send("\x1b[5;1R");
  }
}

bool PtySession::read_until(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The search starts at the beginning of output_, so text that came before this call counts too.
  while (output_.find(text) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pump(std::min(left, std::chrono::milliseconds(20)));
  }
  return true;
}

void PtySession::send(const std::string& bytes) {
  // A partial write also throws. As pump answers through here, read_until and wait_exit can throw
  // as well.
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

bool PtySession::running() {
  if (status_) return false;
  int status = 0;
  if (::waitpid(child_, &status, WNOHANG) == child_) {
    // A death by signal is stored as 128 plus its number, so SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running()) {
    if (Clock::now() > deadline) return std::nullopt;
    // Reading while waiting keeps a child that is blocked on a full terminal able to finish.
    pump(std::chrono::milliseconds(5));
  }
  pump(std::chrono::milliseconds(20));  // what was written just before the end
  return status_;
}

int PtySession::unread_input() const {
  int pending = 0;
  ::ioctl(slave_, FIONREAD, &pending);
  return pending;
}

termios PtySession::modes() const {
  termios modes{};
  ::tcgetattr(slave_, &modes);
  return modes;
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace xmsg::testing
