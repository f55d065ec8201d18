/*
 * Sends both pairs of signals through ignore_for_good, which falls back on blocking.
 */
#include "platform/ignored_signals.h"

namespace xmsg::ignored_signals {

void ignore_for_good(int signal, SetDisposition set) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (set(signal, &ignore, nullptr) == 0) return;
  // SIG_BLOCK adds this one signal to the mask in force, so signals blocked earlier stay blocked.
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  // A valid set of signals cannot be refused.
  ::sigprocmask(SIG_BLOCK, &just, nullptr);
}

void ignore_write_signals() {
  ignore_for_good(SIGXFSZ);
  ignore_for_good(SIGPIPE);
}

void break_keys_off() {
  ignore_for_good(SIGINT);
  ignore_for_good(SIGQUIT);
}

}  // namespace xmsg::ignored_signals
