/*
 * Runs the program with the gap shim and meets it over a socket pair: a byte from the shim says
 * the open is reached, in_gap runs, and a byte back lets the open go on.
 */
#include "gap_run.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace xmsg::testing {

bool run_with_gap(const ScratchDir& dir, std::vector<std::string> settings,
                  const std::function<void()>& in_gap, RunResult& run) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  bool reached = false;
  RunOptions options;
  options.env = std::move(settings);
  options.env.push_back(std::string("LD_PRELOAD=") + XMSG_OPEN_GAP_SHIM);
  options.env.emplace_back("XMSG_GAP_FD=3");
  // The number must match XMSG_GAP_FD above.
  options.inherited = {{ends[1], 3}};
  options.time_limit = std::chrono::seconds(20);
  options.beside = [&](pid_t) {
    ::close(ends[1]);
    pollfd p{ends[0], POLLIN, 0};
    char byte = 0;
    // If the program ends without reaching the open, read gives 0 and `reached` stays false.
    if (::poll(&p, 1, 10000) == 1 && ::read(ends[0], &byte, 1) == 1) {
      reached = true;
      in_gap();
    }
    (void)!::write(ends[0], &byte, 1);
  };
  run = run_binary(dir, options);
  ::close(ends[0]);
  return reached;
}

}  // namespace xmsg::testing
