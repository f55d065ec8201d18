#include "platform/terminal_modes.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/foreground.h"

namespace xmsg::terminal_modes {
namespace {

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
  // Ctrl-Z could not be caught again after a stop: the state is not taken
  // again, since the next stop could not put it back.
  volatile sig_atomic_t stop_uncaught = 0;
  termios found{};  // the owned flags as they were before they were changed
  struct sigaction old[NSIG] {};
  bool caught[NSIG]{};
  bool key_wait_from_hold = false;  // main flow only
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

// Puts the state's modes on the terminal, if it is ours now. Safe in a
// handler.
void take() {
  if (owner.state == kFree || owner.stop_uncaught != 0) return;
  termios now{};
  if (!foreground::in_foreground(owner.fd) || ::tcgetattr(owner.fd, &now) != 0) {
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
  owner.applied = foreground::set_modes(owner.fd, wanted) ? 1 : 0;
}

// Puts back what was changed, if the terminal is ours now; else the shell
// keeps its own. Safe in a handler.
void put_back() {
  if (owner.applied == 0 || owner.found_valid == 0) return;
  termios now{};
  if (!foreground::in_foreground(owner.fd) || ::tcgetattr(owner.fd, &now) != 0) {
    owner.applied = 0;
    return;
  }
  restore_found(now);
  if (foreground::set_modes(owner.fd, now)) owner.found_valid = 0;
  owner.applied = 0;
}

// Each handler keeps the others away while it runs.
bool install(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = owned_set;
  action.sa_flags = SA_RESTART;
  return ::sigaction(signal, &action, nullptr) == 0;
}

// Takes the signal's default action now. False when the default could not
// be set: raising the signal would then only come back to its handler.
bool act_by_default(int signal) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  if (::sigaction(signal, &by_default, nullptr) != 0) return false;
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
  ::sigprocmask(SIG_BLOCK, &just, nullptr);
  return true;
}

void end_by_signal(int signal) {
  put_back();
  act_by_default(signal);
  // Only where the default could not be had: the status a shell shows for it.
  ::_exit(128 + signal);
}

void stop_by_signal(int) {
  const int saved_errno = errno;
  put_back();
  const bool stopped = act_by_default(SIGTSTP);
  if (!stopped || !install(SIGTSTP, stop_by_signal)) owner.stop_uncaught = 1;
  take();
  errno = saved_errno;
}

void continued(int) {
  const int saved_errno = errno;
  take();
  errno = saved_errno;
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

// With the terminal free, a handler left in place by a failed reset puts
// nothing back and takes nothing: it only takes the default action.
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
  owner.stop_uncaught = 0;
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

}  // namespace

void hold_layout(int fd) {
  if (owner.state != kFree || !own(fd)) return;
  enter(kHold);
}

void release_layout() {
  if (owner.state == kHold) free_terminal();
}

namespace {

// Apart from the check, which every console write makes: the check then
// needs no frame and no stack guard of its own.
[[gnu::noinline, gnu::cold]] void take_again() {
  SignalsHeld held;
  take();
}

}  // namespace

void keep_up() {
  if (owner.state != kFree && owner.applied == 0) [[unlikely]] {
    take_again();
  }
}

bool enter_key_wait(int fd) {
  // The key wait needs the terminal that is read; another one held is let go.
  if (owner.state == kHold && !same_terminal(owner.fd, fd)) free_terminal();
  owner.key_wait_from_hold = owner.state == kHold;
  if (!owner.key_wait_from_hold && !own(fd)) return false;
  if (!has_modes(fd)) {
    free_terminal();
    return false;
  }
  enter(kKeyWait);
  return true;
}

void leave_key_wait() {
  if (owner.key_wait_from_hold) {
    enter(kHold);
  } else {
    free_terminal();
  }
}

}  // namespace xmsg::terminal_modes
