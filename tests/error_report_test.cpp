#include "errors/error_report.h"

#include <gtest/gtest.h>

#include "bytes.h"
#include "errors/message_table.h"

namespace xmsg::testing {
namespace {

TEST(MessageTable, EveryCodeHasItsText) {
  const std::pair<int, const char*> entries[] = {
      {7, "Out of memory"},   {24, "Device timeout"},          {25, "Device fault"},
      {27, "Out of paper"},   {52, "Bad file name or number"}, {53, "File not found"},
      {54, "Bad file mode"},  {55, "File already open"},       {57, "Device I/O error"},
      {61, "Disk full"},      {62, "Input past end of file"},  {63, "Bad record number"},
      {67, "Too many files"}, {68, "Device unavailable"},      {70, "Permission denied"},
      {71, "Disk not ready"}, {72, "Disk-media error"},        {75, "Path/File access error"},
      {76, "Path not found"}, {255, "Unprintable error"},
  };
  for (const auto& [code, text] : entries) {
    EXPECT_EQ(message_text(static_cast<ErrorCode>(code)), text) << code;
  }
}

TEST(MessageTable, CodesWithoutAnEntryAreUnprintable) {
  for (int code : {0, 1, 6, 8, 60, 77, 254, 256, 65535}) {
    EXPECT_EQ(message_text(static_cast<ErrorCode>(code)), "Unprintable error") << code;
  }
}

TEST(ErrorReport, ExactBytes) {
  EXPECT_BYTES(error_report(ErrorCode::DiskFull, {0x1100, 0x0090}),
               "\r\nDisk full in module XMSG     at address 1100:0090\r\n");
  EXPECT_BYTES(error_report(static_cast<ErrorCode>(200), {0xABCD, 0x00EF}),
               "\r\nUnprintable error in module XMSG     at address ABCD:00EF\r\n");
  EXPECT_BYTES(error_report(ErrorCode::PathFileAccessError, {0, 0}),
               "\r\nPath/File access error in module XMSG     at address 0000:0000\r\n");
}

}  // namespace
}  // namespace xmsg::testing
