#pragma once

#include <csignal>

namespace xmsg::ignored_signals {

// The signals the process ignores, each for good once set:
//
// - From the start, a closed pipe (SIGPIPE) and the file-size limit (SIGXFSZ)
//   answer as failed writes, and never end the process.
// - From break_keys_off to the end, Ctrl-C (SIGINT) and Ctrl-\ (SIGQUIT) are
//   ignored.
//
// Where a signal cannot be set to be ignored, it is blocked instead: it never
// arrives, and goes away with the process.
void ignore_write_signals();
void break_keys_off();

// How a disposition is set: sigaction(2), or a stand-in that refuses it.
using SetDisposition = int (*)(int, const struct sigaction*, struct sigaction*);
void ignore_for_good(int signal, SetDisposition set = ::sigaction);

}  // namespace xmsg::ignored_signals
