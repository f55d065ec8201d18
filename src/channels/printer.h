#pragma once

#include <cstdint>

#include "channels/byte_string.h"
#include "channels/console.h"
#include "channels/data_files.h"

namespace xmsg {

enum class Terminator : std::uint8_t { None, LineEnd };

// Print statements: text goes to the console, or to the one channel that the
// statement has selected, until the statement ends.
class Printer {
 public:
  Printer(DataFiles& files, Console& console) : files_(files), console_(console) {}

  void select_channel(int number);
  void print_text(ByteView text, Terminator terminator);
  void statement_end() { target_ = nullptr; }
  bool console_is_target() const { return target_ == nullptr; }

 private:
  void print_to_channel(ChannelRecord& channel, ByteView text);
  void put_byte(ChannelRecord& channel, unsigned char byte);
  void line_end();

  DataFiles& files_;
  Console& console_;
  ChannelRecord* target_ = nullptr;  // null: the console
};

}  // namespace xmsg
