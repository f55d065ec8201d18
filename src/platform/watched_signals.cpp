#include "platform/watched_signals.h"

#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <csignal>

namespace xmsg::watched_signals {
namespace {

// The kernel's own set: its signals (64, or 127 on mips) in words of the
// machine's size; a request with a set of another size is refused.
constexpr int kSignals = _NSIG - 1;
constexpr int kWordBits = static_cast<int>(sizeof(unsigned long) * CHAR_BIT);
constexpr int kWords = (kSignals + kWordBits - 1) / kWordBits;
struct KernelSet {
  unsigned long words[kWords]{};

  void add(int signal) { words[(signal - 1) / kWordBits] |= 1UL << ((signal - 1) % kWordBits); }
  bool has(int signal) const {
    return (words[(signal - 1) / kWordBits] >> ((signal - 1) % kWordBits) & 1UL) != 0;
  }
  KernelSet both(const KernelSet& other) const {
    KernelSet common;
    for (int i = 0; i < kWords; ++i) common.words[i] = words[i] & other.words[i];
    return common;
  }
  bool empty() const {
    for (const unsigned long word : words) {
      if (word != 0) return false;
    }
    return true;
  }
};

KernelSet watched;

bool is_stop(int signal) {
  return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

// SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV and SIGSYS are left
// out: the process causes them itself, and the kernel would not wait for an
// unblock; they are caught instead. SIGINT and SIGQUIT, SIGPIPE and SIGXFSZ
// are ignored by the program.
bool ends_or_stops(int signal) {
  switch (signal) {
    case SIGHUP:
    case SIGUSR1:
    case SIGUSR2:
    case SIGALRM:
    case SIGTERM:
#ifdef SIGSTKFLT
    case SIGSTKFLT:  // not on every architecture
#endif
#ifdef SIGEMT
    case SIGEMT:  // mips
#endif
    case SIGXCPU:
    case SIGVTALRM:
    case SIGPROF:
    case SIGIO:
    case SIGPWR:
      return true;
    default:
      return is_stop(signal) || signal >= 32;
  }
}

// Signals 32 and 33 cannot be asked for: the C library refuses. They end
// the process by default, and nothing of this program changes that.
bool ignored(int signal) {
  if (signal < SIGRTMIN && signal > SIGSYS) return false;
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

KernelSet current_mask() {
  KernelSet mask;
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &mask, sizeof mask);
  return mask;
}

void change_mask(int how) {
  ::syscall(SYS_rt_sigprocmask, how, &watched, nullptr, sizeof watched);
}

KernelSet pending() {
  KernelSet set;
  ::syscall(SYS_rt_sigpending, &set, sizeof set);
  return set.both(watched);
}

}  // namespace

void choose() {
  const KernelSet blocked_at_start = current_mask();
  watched = KernelSet{};
  for (int signal = 1; signal <= kSignals; ++signal) {
    if (ends_or_stops(signal) && !blocked_at_start.has(signal) && !ignored(signal)) {
      watched.add(signal);
    }
  }
}

void block() {
  change_mask(SIG_BLOCK);
}

// A signal pending takes its default action here: the process ends, or
// stops and goes on from here when continued.
void unblock() {
  change_mask(SIG_UNBLOCK);
}

bool any_pending() {
  return !pending().empty();
}

bool stop_pending() {
  const KernelSet now = pending();
  return now.has(SIGTSTP) || now.has(SIGTTIN) || now.has(SIGTTOU);
}

Waker::Waker()
    : fd_(static_cast<int>(
          ::syscall(SYS_signalfd4, -1, &watched, sizeof watched, SFD_CLOEXEC | SFD_NONBLOCK))) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace xmsg::watched_signals
