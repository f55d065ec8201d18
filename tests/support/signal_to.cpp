/*
 * Sends signals through kill, but only after the target number has proved positive.
 */
#include "signal_to.h"

#include <csignal>
#include <stdexcept>
#include <string>

namespace xmsg::testing {
namespace {

void check(pid_t pid) {
  if (pid <= 0) throw std::runtime_error("no process to signal: " + std::to_string(pid));
}

}  // namespace

void signal_process(pid_t pid, int signal) {
  check(pid);
  ::kill(pid, signal);
}

// kill takes a group as a negative number: 42 goes as -42.
void signal_group(pid_t group, int signal) {
  check(group);
  ::kill(-group, signal);
}

}  // namespace xmsg::testing
