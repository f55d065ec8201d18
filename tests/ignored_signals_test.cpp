#include "platform/ignored_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace xmsg::testing {
namespace {

int refuse(int, const struct sigaction*, struct sigaction*) {
  errno = EINVAL;
  return -1;
}

void by_default(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// A death test that execs the test binary again cannot run under an
// emulator, whose kernel does not know the target's programs; a plain fork
// serves there, the tests being single-threaded.
#ifdef XMSG_UNDER_EMULATOR
constexpr const char* kDeathTestStyle = "fast";
#else
constexpr const char* kDeathTestStyle = "threadsafe";
#endif

struct IgnoreCase {
  const char* name;
  ignored_signals::SetDisposition set;
};

// A signal set to be ignored never ends the process, also where its
// disposition cannot be set: then it is blocked. Each case runs in a child
// of its own, so that the test's own signals stay as they are.
TEST(IgnoredSignalsDeathTest, AnIgnoredSignalNeverEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
  const IgnoreCase cases[] = {{"set as asked", ::sigaction}, {"refused, so blocked", refuse}};
  for (const IgnoreCase& c : cases) {
    for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signal));
      EXPECT_EXIT(
          {
            by_default(signal);
            ignored_signals::ignore_for_good(signal, c.set);
            ::raise(signal);
            std::_Exit(7);
          },
          ::testing::ExitedWithCode(7), "");
    }
  }
}

// A closed pipe answers as a failed write, not as the end of the process.
TEST(IgnoredSignalsDeathTest, AWriteToAClosedPipeFails) {
  GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
  EXPECT_EXIT(
      {
        by_default(SIGPIPE);
        ignored_signals::ignore_write_signals();
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(1);
        ::close(ends[0]);
        const bool refused = ::write(ends[1], "x", 1) == -1 && errno == EPIPE;
        std::_Exit(refused ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace xmsg::testing
