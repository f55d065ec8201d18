#include "platform/whole_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "bytes.h"

namespace xmsg::testing {
namespace {

// One answer of write(2): the bytes it takes at most, or the errno it fails
// with.
struct Step {
  std::size_t takes = 0;
  int error = 0;
};

struct WholeWriteCase {
  const char* name;
  std::vector<Step> steps;
  std::size_t left;
  int error;
};

// The loop goes on while writes take part of the bytes, makes an
// interrupted write again, waits on a handle that answers EAGAIN, and
// answers what is left with the errno that stopped it, or with none when a
// write took nothing.
TEST(WholeWrite, AnswersTheBytesLeftAndTheError) {
  const std::string bytes = "0123456789";
  const WholeWriteCase cases[] = {
      {"all at once", {{10}}, 0, 0},
      {"in parts", {{3}, {3}, {4}}, 0, 0},
      {"interrupted, then again", {{4}, {0, EINTR}, {6}}, 0, 0},
      {"not ready, waited for", {{2}, {0, EAGAIN}, {8}}, 0, 0},
      {"a write takes nothing", {{4}, {0}}, 6, 0},
      {"a write fails", {{7}, {0, ENOSPC}}, 3, ENOSPC},
      {"fails at once", {{0, EIO}}, 10, EIO},
  };
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);  // a handle ready for writing, to wait on
  for (const WholeWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    std::string written;
    const auto write_once = [&](int fd, const void* from, std::size_t count) -> ssize_t {
      EXPECT_EQ(fd, pipe_ends[1]);
      if (next == c.steps.size()) {
        ADD_FAILURE() << "a write after the last answer";
        errno = EBADF;
        return -1;
      }
      const Step step = c.steps[next++];
      if (step.error != 0) {
        errno = step.error;
        return -1;
      }
      const std::size_t n = std::min(count, step.takes);
      written.append(static_cast<const char*>(from), n);
      return static_cast<ssize_t>(n);
    };
    const WriteLeft left = write_whole(pipe_ends[1], bytes.data(), bytes.size(), write_once);
    EXPECT_EQ(left.bytes, c.left);
    EXPECT_EQ(left.error, c.error);
    EXPECT_EQ(next, c.steps.size()) << "answers left unused";
    EXPECT_BYTES(written, bytes.substr(0, bytes.size() - c.left));
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace xmsg::testing
