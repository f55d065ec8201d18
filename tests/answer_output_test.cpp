#include "main/answer_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "fake_platform.h"

namespace xmsg::testing {
namespace {

struct AnswerCase {
  const char* name;
  std::string write_fails_with;
  std::string close_fails_with;
  bool written;
  std::string error_output;
  std::vector<std::string> events;
};

// The answer goes out whole and standard output is closed after it, so
// that a failure at the close is told as well; a failure is said on
// standard error as Unix utilities say it, and answers false.
TEST(AnswerOutput, WrittenThenClosedAndAFailureTold) {
  const std::string text = "xmsg 1.0.0\n";
  const AnswerCase cases[] = {
      {"all goes", "", "", true, "", {"write stdout", "close stdout"}},
      {"the write fails",
       "No space left on device",
       "",
       false,
       "xmsg: write error: No space left on device\n",
       {"write stdout"}},
      {"the close fails",
       "",
       "Input/output error",
       false,
       "xmsg: write error: Input/output error\n",
       {"write stdout", "close stdout"}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.output_write_fails_with = c.write_fails_with;
    fake.output_close_fails_with = c.close_fails_with;
    EXPECT_EQ(write_answer(fake, text), c.written);
    EXPECT_BYTES(fake.console, c.write_fails_with.empty() ? text : "");
    EXPECT_BYTES(fake.error_output, c.error_output);
    EXPECT_EQ(fake.events, c.events);
    EXPECT_TRUE(fake.requests.empty()) << "an answer touches no file";
  }
}

}  // namespace
}  // namespace xmsg::testing
