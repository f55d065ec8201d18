#pragma once

#include <cstdint>

#include "channels/byte_string.h"
#include "channels/console.h"
#include "channels/data_files.h"

namespace xmsg {

enum class Terminator : std::uint8_t { None, LineEnd };

// Print statements: text goes to the console, or to the one channel that the
// statement has selected, until the statement ends.
//
// Selecting a channel and printing an item to it happen for every item of the
// run, so they are defined here, where the loop can inline them.
class Printer {
 public:
  Printer(DataFiles& files, Console& console) : files_(files), console_(console) {}

  // The number check carries a rule that only tests reach: the run selects 2.
  void select_channel(int number) {
    if (number < 1 || number > 255) throw_run_error(ErrorCode::BadFileNameOrNumber);
    target_ = &files_.lookup(number);
  }

  void print_text(ByteView text, Terminator terminator) {
    if (terminator == Terminator::None) {
      if (target_ != nullptr) {
        print_to_channel(*target_, text);
      } else {
        print_to_console(text);
      }
      return;
    }
    print_text_slowly(text, terminator);
  }

  void statement_end() { target_ = nullptr; }
  bool console_is_target() const { return target_ == nullptr; }

 private:
  static constexpr unsigned char kCr = 0x0D;
  static constexpr unsigned char kLf = 0x0A;

  // A text that starts at column 0 never gets a line end before it.
  static bool needs_line_end_first(unsigned column, unsigned width, std::size_t length) {
    return column != 0 && column + length > width;
  }

  void print_to_console(ByteView text) {
    if (needs_line_end_first(console_.column(), console_.width(), text.size())) {
      console_.line_end();
    }
    console_.put_text(text);
  }

  // A file channel's width is unlimited: no line end ever comes first. A
  // binary channel refuses the first byte, so nothing of the text is
  // written; only tests print to one.
  void print_to_channel(ChannelRecord& channel, ByteView text) {
    if (text.size() == 1) {
      put_byte(channel, static_cast<unsigned char>(text.front()));  // most items
      return;
    }
    for (const char c : text) put_byte(channel, static_cast<unsigned char>(c));
  }

  void put_byte(ChannelRecord& channel, unsigned char byte) {
    files_.store_printed_byte(channel, static_cast<char8_t>(byte));
  }

  void print_text_slowly(ByteView text, Terminator terminator);
  void line_end();

  DataFiles& files_;
  Console& console_;
  ChannelRecord* target_ = nullptr;  // null: the console
};

}  // namespace xmsg
