/*
 * Checks the lookup from error number to message text from both sides: listed numbers give their
 * own text, all others tried share one fallback.
 */
#include "errors/message_table.h"

#include <gtest/gtest.h>

#include <utility>

namespace xmsg::testing {
namespace {

TEST(MessageTable, EveryCodeHasItsText) {
  // 255 is listed with the same text that codes without an entry get.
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
  // Mostly neighbours of listed codes: 6 and 8 around 7, 60 below 61, 77 above 76, 254 and 256
  // around 255.
  for (int code : {0, 1, 6, 8, 60, 77, 254, 256, 65535}) {
    EXPECT_EQ(message_text(static_cast<ErrorCode>(code)), "Unprintable error") << code;
  }
}

}  // namespace
}  // namespace xmsg::testing
