#include "platform/terminal_modes.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "platform/foreground.h"
#include "platform/watched_signals.h"

namespace xmsg::terminal_modes {
namespace {

enum State : int { kAsFound, kMuted, kKeyWait };

// What a state changes: the bits it clears and sets, and whether it reads a
// key at a time. The key wait changes all that muting does, and more.
struct ModeChange {
  tcflag_t local_clear;
  tcflag_t local_set;
  tcflag_t input_clear;
  bool key_at_a_time;
};
constexpr ModeChange kMuteChange{ECHO | ECHONL, NOFLSH, 0, false};
constexpr ModeChange kKeyWaitChange{ECHO | ECHONL | ICANON | ISIG, NOFLSH, IXON, true};
constexpr tcflag_t kLocalOwned = kKeyWaitChange.local_clear | kKeyWaitChange.local_set;
constexpr tcflag_t kInputOwned = kKeyWaitChange.input_clear;

// The faults the process causes itself: the kernel ends it at once, blocked
// or not, so they put the modes back in their handler.
constexpr int kFaults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};
constexpr std::size_t kFaultCount = std::size(kFaults);

// Process-wide, for the handler of a fault; otherwise the main flow's.
struct Owner {
  int fd = -1;
  State state = kAsFound;
  volatile sig_atomic_t on = 0;  // this run's modes are on the terminal
  termios found{};               // the owned flags as found
  termios ours{};                // the modes as this run set them
  bool key_wait_from_mute = false;
  struct sigaction fault_before[kFaultCount] {};
  bool fault_caught[kFaultCount]{};
  struct sigaction continue_before {};
  bool continue_caught = false;
};
Owner owner;

void enter_state(State state) {
  owner.state = state;
  safe_points::in_use = state != kAsFound;
}

// Set by the handler of SIGCONT: a stop and a continue have passed, in which
// the shell may have set modes of its own.
volatile sig_atomic_t continued = 0;

// Each owned flag that this run changed and that is still as it set it goes
// back to what it was found as; every other flag stays as it is now.
tcflag_t flags_back(tcflag_t now, tcflag_t ours, tcflag_t found, tcflag_t owned) {
  const tcflag_t still_ours = (ours ^ found) & ~(now ^ ours) & owned;
  return (now & ~still_ours) | (found & still_ours);
}

bool key_timing_still_ours(const termios& now) {
  const termios& ours = owner.ours;
  const bool changed =
      ours.c_cc[VMIN] != owner.found.c_cc[VMIN] || ours.c_cc[VTIME] != owner.found.c_cc[VTIME];
  return changed && now.c_cc[VMIN] == ours.c_cc[VMIN] && now.c_cc[VTIME] == ours.c_cc[VTIME];
}

// The modes now, with what this run changed taken out.
termios without_ours(const termios& now) {
  termios back = now;
  back.c_lflag = flags_back(now.c_lflag, owner.ours.c_lflag, owner.found.c_lflag, kLocalOwned);
  back.c_iflag = flags_back(now.c_iflag, owner.ours.c_iflag, owner.found.c_iflag, kInputOwned);
  if (key_timing_still_ours(now)) {
    back.c_cc[VMIN] = owner.found.c_cc[VMIN];
    back.c_cc[VTIME] = owner.found.c_cc[VTIME];
  }
  return back;
}

void apply(const ModeChange& change, termios& modes) {
  modes.c_lflag = (modes.c_lflag & ~change.local_clear) | change.local_set;
  modes.c_iflag &= ~change.input_clear;
  if (change.key_at_a_time) {
    // A read takes what there is at once: the key read waits in poll.
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
  }
}

// Puts the state's modes on the terminal, where it is the process's now.
// The watched signals are blocked first, so that from the moment the modes
// are on, a signal waits for them to be put back.
void set_modes() {
  if (owner.state == kAsFound) return;
  termios now{};
  if (!foreground::in_foreground(owner.fd) || ::tcgetattr(owner.fd, &now) != 0) return;
  // What this run changed and is still so keeps the value it was found
  // with; the rest is found as it is now.
  const termios found = owner.on != 0 ? without_ours(now) : now;
  termios wanted = found;
  apply(owner.state == kKeyWait ? kKeyWaitChange : kMuteChange, wanted);
  watched_signals::block();
  if (foreground::set_modes(owner.fd, wanted)) {
    owner.found = found;
    owner.ours = wanted;
    owner.on = 1;
  } else if (owner.on == 0) {
    watched_signals::unblock();
  }
}

// Puts back what this run changed, where the terminal is the process's now;
// in the background the shell has it, with modes of its own. Safe in a
// handler.
void put_back() {
  if (owner.on == 0) return;
  termios now{};
  if (foreground::in_foreground(owner.fd) && ::tcgetattr(owner.fd, &now) == 0) {
    foreground::set_modes(owner.fd, without_ours(now));
  }
  owner.on = 0;
}

// The modes go back first, then the signals that waited take their default
// action: the process ends, or stops and goes on from here. A stop leaves
// the terminal to the shell as it expects it: the keys typed unseen during
// the run are thrown away, not read by the shell as part of what it shows.
void let_signals_act() {
  const bool stopping = watched_signals::stop_pending();
  put_back();
  if (stopping) foreground::discard_typed_keys(owner.fd);
  watched_signals::unblock();
}

void end_by_fault(int signal) {
  put_back();
  // Set with SA_RESETHAND: raised again, it takes its default action as
  // soon as the handler returns.
  ::raise(signal);
}

void note_continued(int) {
  continued = 1;
}

// A signal that the caller set to be ignored stays ignored.
bool catch_signal(int signal, void (*handler)(int), int flags, struct sigaction& before) {
  if (::sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return false;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return ::sigaction(signal, &action, nullptr) == 0;
}

// SIGCONT is caught without SA_RESTART, so that it breaks into the key
// read of a run that was stopped reading in the background.
void catch_signals() {
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    owner.fault_caught[i] =
        catch_signal(kFaults[i], end_by_fault, SA_RESETHAND, owner.fault_before[i]);
  }
  continued = 0;
  owner.continue_caught = catch_signal(SIGCONT, note_continued, 0, owner.continue_before);
}

void release_signals() {
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    if (owner.fault_caught[i]) ::sigaction(kFaults[i], &owner.fault_before[i], nullptr);
    owner.fault_caught[i] = false;
  }
  if (owner.continue_caught) ::sigaction(SIGCONT, &owner.continue_before, nullptr);
  owner.continue_caught = false;
}

// Starts looking after fd's terminal; false when fd is none.
bool look_after(int fd) {
  if (::isatty(fd) != 1) return false;
  owner.fd = fd;
  owner.on = 0;
  watched_signals::choose();
  catch_signals();
  return true;
}

// Everything back as found; a signal that waited acts now.
void leave_as_found() {
  put_back();
  watched_signals::unblock();
  enter_state(kAsFound);
  release_signals();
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

void mute(int fd) {
  if (owner.state != kAsFound || !look_after(fd)) return;
  enter_state(kMuted);
  set_modes();
}

void unmute() {
  if (owner.state == kMuted) leave_as_found();
}

namespace {

// Another run on the terminal may have put back a change of its own that
// this run found made and so did not make itself, though it needs it.
bool modes_missing() {
  termios now{};
  if (::tcgetattr(owner.fd, &now) != 0) return false;
  termios wanted = now;
  apply(owner.state == kKeyWait ? kKeyWaitChange : kMuteChange, wanted);
  return wanted.c_lflag != now.c_lflag || wanted.c_iflag != now.c_iflag ||
         wanted.c_cc[VMIN] != now.c_cc[VMIN] || wanted.c_cc[VTIME] != now.c_cc[VTIME];
}

}  // namespace

namespace safe_points {

bool in_use = false;

void act() {
  if (owner.state == kAsFound) return;
  if (owner.on != 0 && watched_signals::any_pending()) let_signals_act();
  if (owner.on == 0 || continued != 0 || modes_missing()) {
    continued = 0;
    set_modes();
  }
}

}  // namespace safe_points

bool modes_on() {
  return owner.on != 0;
}

bool enter_key_wait(int fd) {
  // The key wait needs the terminal that is read; another one muted goes
  // back as found.
  if (owner.state == kMuted && !same_terminal(owner.fd, fd)) leave_as_found();
  owner.key_wait_from_mute = owner.state == kMuted;
  if (!owner.key_wait_from_mute && !look_after(fd)) return false;
  if (!has_modes(fd)) {
    leave_as_found();
    return false;
  }
  enter_state(kKeyWait);
  set_modes();
  return true;
}

void leave_key_wait() {
  if (owner.key_wait_from_mute) {
    enter_state(kMuted);
    set_modes();
  } else {
    leave_as_found();
  }
}

}  // namespace xmsg::terminal_modes
