#pragma once

namespace xmsg::watched_signals {

// The signals that must find the terminal put back before they act: those
// whose default action ends the process and that a process does not cause
// itself, and the three that stop it (SIGTSTP, SIGTTIN, SIGTTOU). While the
// program's modes are on the terminal they are kept blocked and given no
// handler, so the kernel keeps each one pending until the main flow has put
// the modes back and lets it take its default action. So the exit status
// still names an ending signal, and a continue that comes after a stop
// signal cancels the stop, as the kernel does for any program.
//
// Blocked and asked through the system calls themselves: the C library
// keeps signals 32 and 33 out of the masks it is given.

// The set, made by the main flow before the first block: less the signals
// the process ignores and those blocked when it started, which are left as
// the caller has them.
void choose();
void block();
void unblock();
bool any_pending();
// One of the stop signals is among those pending.
bool stop_pending();

// A handle that is readable while one of the set is pending, for a wait
// that must end when one comes; -1 where none could be had. Reading it is
// never done: that would take the signal from the kernel.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace xmsg::watched_signals
