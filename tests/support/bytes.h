#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace xmsg::testing {

// Offset, hex and printable columns, sixteen bytes a line.
std::string hex_dump(std::string_view bytes);

// n bytes of every value, the same at every call: a data file's content.
std::string random_like(std::size_t n);

// `length` bytes drawn from `random`: each an escape byte 0xFF with the
// share given, else any value.
std::string random_bytes(std::mt19937& random, std::size_t length, double escape_share);

// Byte-for-byte equality; a mismatch shows both sides as hex dumps and the
// first offset where they differ.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);

}  // namespace xmsg::testing

#define EXPECT_BYTES(actual, expected) \
  EXPECT_TRUE(::xmsg::testing::same_bytes((actual), (expected)))
#define ASSERT_BYTES(actual, expected) \
  ASSERT_TRUE(::xmsg::testing::same_bytes((actual), (expected)))
