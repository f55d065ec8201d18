#pragma once

#include <cstdint>

#include "channels/byte_string.h"
#include "platform/platform.h"

namespace xmsg {

// The console as printing sees it: a terminal drawn on in place (screen mode),
// or a plain byte stream when standard output is redirected (stream mode).
class Console {
 public:
  enum class Mode : std::uint8_t { Screen, Stream };

  // The mode follows what standard output was found to be at start.
  Console(Platform& platform, bool stdout_is_terminal);

  std::uint8_t width() const { return width_; }
  std::uint8_t column() const { return column_; }

  // In stream mode a failing device raises its code; a refused write is
  // not noticed. Drawing on the screen cannot fail.
  //
  // One byte to a stream, as every progress mark is, is written here, with
  // nothing between the caller and the platform's write: a return after a
  // system request tends to be mispredicted.
  void put_text(ByteView text) {
    if (mode_ == Mode::Stream && text.size() == 1) {
      emit(text);
      ++column_;
      return;
    }
    put_text_slowly(text);
  }
  void line_end();

 private:
  void put_text_slowly(ByteView text);
  void draw(ByteView text);
  void emit(ByteView bytes) {
    const Outcome written = platform_.write_console(bytes.data(), bytes.size());
    if (mode_ == Mode::Stream && written.device_failed()) refuse(written);
  }
  [[noreturn]] static void refuse(Outcome written);  // by value, as DataFiles::refuse_write
  void keep_row_below();

  Platform& platform_;
  Mode mode_;
  std::uint8_t width_ = 80;
  // A run started from a command line starts at column 0.
  std::uint8_t column_ = 0;
  bool window_entered_ = false;  // screen mode only
};

}  // namespace xmsg
