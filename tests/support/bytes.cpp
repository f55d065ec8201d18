/*
 * Makes byte strings for tests and compares them; on a mismatch, same_bytes cuts both inputs at
 * one common offset before hex_dump, so the two dumps line up row by row.
 */
#include "bytes.h"

#include <cstdint>
#include <cstdio>

namespace xmsg::testing {

std::string random_like(std::size_t n) {
  std::string s;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence repeats exactly; the top byte is kept
    // because the low bits have short cycles.
    x = x * 1103515245 + 12345;
    s += static_cast<char>(x >> 24);
  }
  return s;
}

std::string random_bytes(std::mt19937& random, std::size_t length, double escape_share) {
  std::bernoulli_distribution escape(escape_share);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(length, '\0');
  // The second draw happens only when the first says no, and can itself give 0xFF.
  for (char& c : bytes) c = static_cast<char>(escape(random) ? 0xFF : byte(random));
  return bytes;
}

std::string hex_dump(std::string_view bytes) {
  std::string out;
  char line[32];  // room for any offset, so nothing is ever cut
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    std::snprintf(line, sizeof line, "%08zx ", at);
    out += line;
    std::string text;
    // Runs past the end of the input so that padding keeps a short last row's text aligned.
    for (std::size_t i = at; i < at + 16; ++i) {
      if (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::snprintf(line, sizeof line, " %02x", b);
        out += line;
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
      } else {
        out += "   ";
      }
    }
    out += "  " + text + "\n";
  }
  return out.empty() ? "(empty)\n" : out;
}

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t first = 0;
  // Stops at the shorter length when one side is a prefix of the other.
  while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) {
    ++first;
  }
  // Long inputs: show the neighbourhood of the first difference only.
  const std::size_t from = first >= 64 ? (first - 64) & ~std::size_t{15} : 0;
  // A difference at 100 gives from = 32; hex_dump numbers the window from 0, so that byte appears
  // at 0x44.
  auto window = [from](std::string_view s) {
    return from >= s.size() ? std::string_view() : s.substr(from, 256);
  };
  return ::testing::AssertionFailure() << "bytes differ at offset " << first << " (actual "
                                       << actual.size() << " bytes, expected " << expected.size()
                                       << " bytes); dumps from offset " << from << "\nactual:\n"
                                       << hex_dump(window(actual)) << "expected:\n"
                                       << hex_dump(window(expected));
}

}  // namespace xmsg::testing
