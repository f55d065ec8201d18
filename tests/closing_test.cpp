/*
 * Checks what closing the open channels together asks of the platform, and which error comes out
 * when one of those requests fails. DataFiles runs over FakePlatform, which records the requests
 * and holds the file contents. Short prints wait in the channel's buffer, so their write, the cut
 * of the old contents and the close fall within close_all, where the tests look for them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "channels/data_files.h"
#include "fake_platform.h"
#include "output_channels.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

using Closing = OutputChannels;

TEST(ClosingAll, ClosesEachChannelOnceInTheOrderOfOpening) {
  FakePlatform fake;
  fake.put_file("a.dat", "abc");
  fake.put_file("b.dat", "old");
  DataFiles files(fake);
  files.close_all();  // nothing open: nothing happens
  EXPECT_TRUE(fake.requests.empty());
  files.open("b", 5, "a.dat", -1);
  files.open("o", 2, "b.dat", -1);
  files.close_all();
  // The second call finds both channels released; a repeated close would raise the count below
  // from 2.
  files.close_all();
  const auto closes = fake.requests_of(Op::Close);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].handle, 3);  // channel 5, opened first
  EXPECT_EQ(closes[1].handle, 4);
  // The binary channel wrote nothing; the output channel was cut, as nothing
  // was printed to it.
  EXPECT_EQ(fake.contents("a.dat"), "abc");
  EXPECT_EQ(fake.contents("b.dat"), "");
  EXPECT_FALSE(files.any_open());
}

TEST_F(Closing, NothingPrintedStillCutsAtClosing) {
  print_item("");
  EXPECT_TRUE(files.lookup(2).truncation_pending);
  // An empty item stores no byte, so the pending cut is carried out here without a write before
  // it.
  files.close_all();
  EXPECT_TRUE(write_sizes().empty());
  EXPECT_EQ(fake.requests_of(Op::Cut).size(), 1u);
  EXPECT_BYTES(fake.contents("newmsg.dat"), "");
}

TEST_F(Closing, FailuresWhileClosingReleaseTheChannel) {
  struct Case {
    const char* name;
    Op op;
    Answer answer;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"short write", Op::Write, {Outcome::granted(), 0}, ErrorCode::DiskFull},
      {"refused write",
       Op::Write,
       {Outcome::refused(Refusal::Other)},
       ErrorCode::PathFileAccessError},
      {"refused cut", Op::Cut, {Outcome::refused(Refusal::Other)}, ErrorCode::PathFileAccessError},
      {"device failure",
       Op::Write,
       {Outcome::device(DeviceFault::WriteProtected)},
       ErrorCode::PermissionDenied},
      {"refused close",
       Op::Close,
       {Outcome::refused(Refusal::Other)},
       ErrorCode::PathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    local.put_file("newmsg.dat", "");
    DataFiles f(local);
    Console con(local, false);
    Printer p(f, con);
    f.open("o", 2, "newmsg.dat", -1);
    p.select_channel(2);
    p.print_text("abc", Terminator::None);
    // Set after the print, so that the answer meets the request made by close_all; "abc" is still
    // in the buffer.
    local.answer_next(c.op, c.answer);
    EXPECT_EQ(raised_by([&] { f.close_all(); }), c.expected);
    EXPECT_FALSE(f.any_open());
    // One close even where the close itself is refused: it is not tried again, and the channel's
    // memory is given back all the same.
    EXPECT_EQ(local.closes_of(3), 1);
    EXPECT_EQ(local.memory_resource.live, 0);
  }
}

}  // namespace
}  // namespace xmsg::testing
