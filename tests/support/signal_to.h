#pragma once

#include <sys/types.h>

namespace xmsg::testing {

// Signals a process, or a process group, that a test has found. A number that
// names no single process (0 or below, as tcgetpgrp gives when there is no
// job) would reach the test runner's own group or every process: it throws,
// and so fails the test, instead.
void signal_process(pid_t pid, int signal);
void signal_group(pid_t group, int signal);

}  // namespace xmsg::testing
