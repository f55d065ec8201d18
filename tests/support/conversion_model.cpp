/*
 * Predicts from an input alone what a run should write and show, for tests to compare with.
 * console_text counts passes, console_with_dots lays out their dots, and screen_text adds the free
 * row to that text.
 */
#include "conversion_model.h"

namespace xmsg::testing {

std::string converted(const std::string& input) {
  std::string out;
  for (std::size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) == 0xFF) {
      // FF 01 02 03 gives FF 01 02: the fourth byte is dropped. substr stops at the end, so a
      // short group keeps what it has.
      out += input.substr(i, 3);  // the escape byte and at most two tail bytes
      i += 4;
    } else {
      out += input[i++];
    }
  }
  return out;
}

std::string console_with_dots(std::size_t dots) {
  std::string text = "converting\r\n";
  for (std::size_t dot = 0; dot < dots; ++dot) {
    // The break comes before dot 81, so exactly 80 dots end without one.
    if (dot > 0 && dot % 80 == 0) text += "\r\n";
    text += '.';
  }
  return text;
}

std::string console_text(const std::string& input) {
  // One pass per item, and one more, empty pass unless a short group ended it.
  std::size_t passes = 0;
  std::size_t i = 0;
  bool short_group_at_end = false;
  while (i < input.size()) {
    ++passes;
    if (static_cast<unsigned char>(input[i]) == 0xFF) {
      short_group_at_end = i + 4 > input.size();
      i += 4;
    } else {
      ++i;
    }
  }
  if (!short_group_at_end) ++passes;
  // Only full 1024s count: 2047 passes give one dot, 2048 give two.
  return console_with_dots(passes / 1024);
}

std::string whole_run_input() {
  std::string s;
  for (int i = 0; i < 3000; ++i) {
    s += static_cast<char>('a' + i % 26);
    if (i % 50 == 0) s += "\xFF\x01\x02\x03";
  }
  return s + "\xFF\x09";
}

std::string screen_text(const std::string& input) {
  std::string drawn = kRowBelow;
  for (const char c : console_text(input)) {
    drawn += c;
    if (c == '\n') drawn += kRowBelow;
  }
  return drawn;
}

std::string report_line(const char* message, const char* address) {
  return std::string("\r\n") + message + " in module XMSG     at address " + address + "\r\n";
}

}  // namespace xmsg::testing
