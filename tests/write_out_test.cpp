/*
 * Fills a channel's buffer and checks when its bytes reach the fake platform, and what becomes of
 * the channel when that fails. A full 512-byte buffer stays in memory until one more byte arrives
 * or close_all runs, and the old content is cut just before the first write. The failure tests
 * therefore print 512 bytes, queue the failing answer, then print one byte to trigger it. A
 * refused cut or a short write releases the channel, while a refused write leaves it usable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bytes.h"
#include "fake_platform.h"
#include "output_channels.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

using WriteOut = OutputChannels;

TEST_F(WriteOut, OldContentStaysUntilTheFirstWriteOut) {
  print_bytes(512);
  EXPECT_TRUE(write_sizes().empty());
  EXPECT_EQ(fake.contents("newmsg.dat").size(), 10000u);
  files.close_all();
  EXPECT_EQ(write_sizes(), std::vector<std::size_t>{512});
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected_bytes(512));
}

TEST_F(WriteOut, BlocksOf512GoOutWhenTheNextByteArrives) {
  // Bytes 513, 1025 and 1537 each push out the full block before them; the last one then waits for
  // close_all.
  print_bytes(512 * 3 + 1);
  EXPECT_EQ(write_sizes(), (std::vector<std::size_t>{512, 512, 512}));
  ASSERT_EQ(fake.requests_of(Op::Cut).size(), 1u);
  EXPECT_LT(fake.requests_of(Op::Cut)[0].index, fake.requests_of(Op::Write)[0].index);
  files.close_all();
  EXPECT_EQ(write_sizes(), (std::vector<std::size_t>{512, 512, 512, 1}));
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected_bytes(512 * 3 + 1));
}

TEST_F(WriteOut, AShortWriteKeepsWhatWasWrittenAndReleasesTheChannel) {
  print_bytes(512);
  fake.answer_next(Op::Write, Answer{Outcome::granted(), 100});
  EXPECT_EQ(raised_by([&] { print_bytes(1); }), ErrorCode::DiskFull);
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected_bytes(100));
  EXPECT_EQ(raised_by([&] { files.lookup(2); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(fake.closes_of(4), 1);
  files.close_all();  // channel 1 only; the released channel is not touched again
  // The one request is the short write: the other 412 bytes are not tried again.
  EXPECT_EQ(write_sizes().size(), 1u);
  EXPECT_EQ(fake.closes_of(4), 1);
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST_F(WriteOut, ARefusedCutReleasesTheChannelUnwritten) {
  print_bytes(512);
  fake.answer_next(Op::Cut, Outcome::refused(Refusal::AccessDenied));
  EXPECT_EQ(raised_by([&] { print_bytes(1); }), ErrorCode::PathFileAccessError);
  EXPECT_EQ(raised_by([&] { files.lookup(2); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(fake.closes_of(4), 1);
  // Closing does not come back to it: the old content stays whole.
  files.close_all();
  EXPECT_TRUE(write_sizes().empty());
  EXPECT_EQ(fake.requests_of(Op::Cut).size(), 1u);
  EXPECT_EQ(fake.contents("newmsg.dat").size(), 10000u);
}

TEST_F(WriteOut, ARefusedWriteDropsTheBlockButKeepsTheChannel) {
  print_bytes(512);
  fake.answer_next(Op::Write,
                   Outcome::refused(Refusal::AccessDenied, RefusalReason::SharingViolation));
  EXPECT_EQ(raised_by([&] { print_bytes(1); }), ErrorCode::PermissionDenied);
  EXPECT_EQ(files.lookup(2).buffer_fill, 0);
  print_bytes(3);
  files.close_all();
  // The refused 512 is listed as a request too, but only the 3 later bytes are in the file.
  EXPECT_EQ(write_sizes(), (std::vector<std::size_t>{512, 3}));
  EXPECT_EQ(fake.contents("newmsg.dat").size(), 3u);
}

}  // namespace
}  // namespace xmsg::testing
