/*
 * Pins the report byte for byte, including its line ends, padding and address format.
 */
#include "errors/error_report.h"

#include <gtest/gtest.h>

#include "bytes.h"
#include "errors/message_table.h"

namespace xmsg::testing {
namespace {

TEST(ErrorReport, ExactBytes) {
  EXPECT_BYTES(error_report(ErrorCode::DiskFull, {0x1100, 0x0090}),
               "\r\nDisk full in module XMSG     at address 1100:0090\r\n");
  // Code 200 gets the fallback text, and 0x00EF prints as 00EF: four uppercase hexadecimal digits
  // with leading zeros kept.
  EXPECT_BYTES(error_report(static_cast<ErrorCode>(200), {0xABCD, 0x00EF}),
               "\r\nUnprintable error in module XMSG     at address ABCD:00EF\r\n");
  EXPECT_BYTES(error_report(ErrorCode::PathFileAccessError, {0, 0}),
               "\r\nPath/File access error in module XMSG     at address 0000:0000\r\n");
}

}  // namespace
}  // namespace xmsg::testing
