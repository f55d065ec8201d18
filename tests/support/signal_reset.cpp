/*
 * Resets dispositions before unblocking, so that a pending signal meets its default action.
 */
#include "signal_reset.h"

#include <csignal>

namespace xmsg::testing {

void reset_signals() {
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace xmsg::testing
