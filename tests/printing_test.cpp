/*
 * Checks that printed bytes reach the selected channel unchanged, that a refused selection leaves
 * the console as target, and that a line end returns printing to the console.
 */
#include <gtest/gtest.h>

#include "bytes.h"
#include "channels/console.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "fake_platform.h"
#include "output_channels.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

using Printing = OutputChannels;

TEST_F(Printing, BytesAreNeverTranslated) {
  // The length is given because the item holds a zero byte: without it the string would stop after
  // three bytes, and 00 and FF would go untested.
  const std::string item("\x0D\x0A\x1A\x00\xFF", 5);
  for (int i = 0; i < 20000; ++i) print_item(item);
  files.close_all();
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += item;
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected);
}

TEST_F(Printing, ChannelSelection) {
  for (int n : {0, 256, -1, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(raised_by([&] { printer.select_channel(n); }), ErrorCode::BadFileNameOrNumber);
    EXPECT_TRUE(printer.console_is_target());
  }
  printer.select_channel(1);
  EXPECT_EQ(raised_by([&] { printer.print_text("x", Terminator::None); }), ErrorCode::BadFileMode);
  printer.statement_end();
  printer.select_channel(1);
  printer.print_text("", Terminator::None);  // an empty text writes nothing, so nothing fails
  printer.statement_end();
}

TEST_F(Printing, ALineEndEndsTheStatement) {
  printer.select_channel(2);
  printer.print_text("ab", Terminator::LineEnd);
  // No statement_end came before this: the LineEnd terminator alone has put the console back as
  // target.
  EXPECT_TRUE(printer.console_is_target());
  files.close_all();
  EXPECT_BYTES(fake.contents("newmsg.dat"), "ab\r\n");
}

}  // namespace
}  // namespace xmsg::testing
