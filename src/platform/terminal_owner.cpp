#include "platform/terminal_owner.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>

#include "platform/handle_ready.h"

namespace xmsg::terminal_owner {
namespace {

using Clock = std::chrono::steady_clock;

enum State : int { kFree, kHold, kKeyWait };

// What a state changes: the bits it clears and sets, and whether it reads a
// key at a time. The key wait changes all that the hold does, and more.
struct ModeChange {
  tcflag_t local_clear;
  tcflag_t local_set;
  tcflag_t input_clear;
  bool key_at_a_time;
};
constexpr ModeChange kHoldChange{ECHO | ECHONL, NOFLSH, IXON, false};
constexpr ModeChange kKeyWaitChange{ECHO | ECHONL | ICANON | ISIG, NOFLSH, IXON, true};
constexpr tcflag_t kLocalOwned = kKeyWaitChange.local_clear | kKeyWaitChange.local_set;
constexpr tcflag_t kInputOwned = kKeyWaitChange.input_clear;

// Process-wide: the signal handlers need it. Changed by the main flow only
// with the owner's signals blocked, so a handler never sees it half done.
struct Owner {
  int fd = -1;
  volatile sig_atomic_t state = kFree;
  volatile sig_atomic_t applied = 0;  // the state's modes are on the terminal
  volatile sig_atomic_t found_valid = 0;
  termios found{};  // the owned flags as they were before they were changed
  struct sigaction old[NSIG] {};
  bool caught[NSIG]{};
};
Owner owner;

// Signals that end the process by default. The break keys, SIGPIPE and
// SIGXFSZ are not among them: the program ignores those itself. Asked only
// from the main flow: SIGRTMIN is a call into the C library, which a
// handler may not make.
bool ends_the_process(int signal) {
  switch (signal) {
    case SIGHUP:
    case SIGILL:
    case SIGTRAP:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGUSR1:
    case SIGSEGV:
    case SIGUSR2:
    case SIGALRM:
    case SIGTERM:
    case SIGSTKFLT:
    case SIGXCPU:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGPWR:
    case SIGSYS:
      return true;
    default:
      return signal >= SIGRTMIN && signal <= SIGRTMAX;
  }
}

// The signals the owner catches, made once by the main flow before any is
// caught, so that handlers only read it.
sigset_t owned_set;
bool owned_set_made = false;

void make_owned_set() {
  if (owned_set_made) return;
  sigemptyset(&owned_set);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ends_the_process(signal)) sigaddset(&owned_set, signal);
  }
  sigaddset(&owned_set, SIGTSTP);
  sigaddset(&owned_set, SIGCONT);
  owned_set_made = true;
}

// Keeps the owner's signals away from the main flow while it changes state.
class SignalsHeld {
 public:
  SignalsHeld() : blocked_(::sigprocmask(SIG_BLOCK, &owned_set, &before_) == 0) {}
  ~SignalsHeld() {
    if (blocked_) ::sigprocmask(SIG_SETMASK, &before_, nullptr);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};
  bool blocked_;
};

// A terminal that is not the session's controlling one (ENOTTY: started
// with setsid, say) has no job control: no one else's foreground to mind.
bool in_foreground(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  if (group < 0) return errno == ENOTTY;
  return group == ::getpgrp();
}

void ignore_once(int) {}

// A change of the terminal from the background would stop the process with
// SIGTTOU. Asked only in the foreground; should the process be sent to the
// background in between, the change is refused (EINTR) instead of stopping.
template <typename Change>
bool change_in_foreground(int fd, Change change) {
  if (!in_foreground(fd)) return false;
  struct sigaction refuse {};
  refuse.sa_handler = ignore_once;  // no SA_RESTART: the request is refused
  sigemptyset(&refuse.sa_mask);
  struct sigaction before {};
  // Without the refusal in place the change could stop the process.
  if (::sigaction(SIGTTOU, &refuse, &before) != 0) return false;
  const bool done = change() == 0;
  ::sigaction(SIGTTOU, &before, nullptr);
  return done;
}

void apply(const ModeChange& change, termios& modes) {
  modes.c_lflag = (modes.c_lflag & ~change.local_clear) | change.local_set;
  modes.c_iflag &= ~change.input_clear;
  if (change.key_at_a_time) {
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  }
}

// The owned flags back to what they were found as; the others as they are.
void restore_found(termios& modes) {
  modes.c_lflag = (modes.c_lflag & ~kLocalOwned) | (owner.found.c_lflag & kLocalOwned);
  modes.c_iflag = (modes.c_iflag & ~kInputOwned) | (owner.found.c_iflag & kInputOwned);
  modes.c_cc[VMIN] = owner.found.c_cc[VMIN];
  modes.c_cc[VTIME] = owner.found.c_cc[VTIME];
}

bool set_modes(const termios& modes) {
  return change_in_foreground(owner.fd, [&] { return ::tcsetattr(owner.fd, TCSANOW, &modes); });
}

// Puts the state's modes on the terminal, if it is ours now. Safe in a
// handler.
void take() {
  if (owner.state == kFree) return;
  termios now{};
  if (!in_foreground(owner.fd) || ::tcgetattr(owner.fd, &now) != 0) {
    owner.applied = 0;
    return;
  }
  if (owner.found_valid == 0) {
    owner.found = now;
    owner.found_valid = 1;
  }
  termios wanted = now;
  restore_found(wanted);
  apply(owner.state == kKeyWait ? kKeyWaitChange : kHoldChange, wanted);
  owner.applied = set_modes(wanted) ? 1 : 0;
}

// Puts back what was changed, if the terminal is ours now; else the shell
// keeps its own. Safe in a handler.
void put_back() {
  if (owner.applied == 0 || owner.found_valid == 0) return;
  termios now{};
  if (!in_foreground(owner.fd) || ::tcgetattr(owner.fd, &now) != 0) {
    owner.applied = 0;
    return;
  }
  restore_found(now);
  if (set_modes(now)) owner.found_valid = 0;
  owner.applied = 0;
}

// Takes the signal's default action now.
void act_by_default(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
  ::sigprocmask(SIG_BLOCK, &just, nullptr);
}

bool install(int signal, void (*handler)(int));

void end_by_signal(int signal) {
  const int saved_errno = errno;
  put_back();
  act_by_default(signal);
  errno = saved_errno;
}

void stop_by_signal(int) {
  const int saved_errno = errno;
  put_back();
  act_by_default(SIGTSTP);
  install(SIGTSTP, stop_by_signal);
  take();
  errno = saved_errno;
}

void continued(int) {
  const int saved_errno = errno;
  take();
  errno = saved_errno;
}

// Each handler keeps the others away while it runs.
bool install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = owned_set;
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0;
}

// A signal that the caller set to be ignored stays ignored. False when the
// signal could not be caught.
bool catch_signal(int signal, void (*handler)(int)) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return false;
  if (current.sa_handler == SIG_IGN) return true;
  owner.old[signal] = current;
  owner.caught[signal] = install(signal, handler);
  return owner.caught[signal];
}

// False when one could not be caught: then the promise to put the terminal
// back before the end cannot be kept.
bool catch_signals() {
  bool all = true;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (ends_the_process(signal)) all = catch_signal(signal, end_by_signal) && all;
  }
  all = catch_signal(SIGTSTP, stop_by_signal) && all;
  return catch_signal(SIGCONT, continued) && all;
}

void release_signals() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (owner.caught[signal]) ::sigaction(signal, &owner.old[signal], nullptr);
    owner.caught[signal] = false;
  }
}

// Enters a state from the main flow.
void enter(State state) {
  SignalsHeld held;
  owner.state = state;
  take();
}

void free_terminal() {
  SignalsHeld held;
  put_back();
  owner.state = kFree;
  owner.applied = 0;
  owner.found_valid = 0;
  release_signals();
}

// Takes hold of a terminal from the main flow; false when fd is none, or
// when the signals that must put it back cannot all be caught.
bool own(int fd) {
  if (::isatty(fd) != 1) return false;
  make_owned_set();
  SignalsHeld held;
  owner.fd = fd;
  owner.found_valid = 0;
  owner.applied = 0;
  if (catch_signals()) return true;
  release_signals();
  return false;
}

// A terminal whose modes cannot even be read cannot be read a key at a time.
bool has_modes(int fd) {
  termios modes{};
  return ::tcgetattr(fd, &modes) == 0;
}

bool same_terminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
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
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return std::nullopt;
  }
}

// Waits for the first bytes of a key, also on a handle left non-blocking.
ssize_t read_waiting(int fd, char* into, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, into, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_until_ready(fd, POLLIN)) return n;
  }
}

void read_whole_key(int fd) {
  char key[32];
  if (read_waiting(fd, key, sizeof key) <= 0) return;
  // The rest of a multi-byte key (an arrow key) follows within moments.
  const auto deadline = Clock::now() + std::chrono::milliseconds(30);
  while (read_byte_before(fd, deadline)) {
  }
  discard_typed_keys(fd);
}

}  // namespace

void ignore_write_signals() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void break_keys_off() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGQUIT, &ignore, nullptr);
}

void hold_layout(int fd) {
  if (owner.state != kFree || !own(fd)) return;
  enter(kHold);
}

void release_layout() {
  if (owner.state == kHold) free_terminal();
}

void keep_up() {
  if (owner.state == kFree || owner.applied != 0) return;
  SignalsHeld held;
  take();
}

void read_key(int fd) {
  // The key wait needs the terminal that is read; another one held is let go.
  if (owner.state == kHold && !same_terminal(owner.fd, fd)) free_terminal();
  const bool was_held = owner.state == kHold;
  if (!was_held && !own(fd)) return;
  if (!has_modes(fd)) {
    free_terminal();
    return;
  }
  enter(kKeyWait);
  read_whole_key(fd);
  if (was_held) {
    enter(kHold);
  } else {
    free_terminal();
  }
}

void discard_typed_keys(int fd) {
  change_in_foreground(fd, [&] { return ::tcflush(fd, TCIFLUSH); });
}

}  // namespace xmsg::terminal_owner
