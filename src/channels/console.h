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

  void put_text(ByteView text);
  void line_end();

 private:
  void draw(ByteView text);
  void emit(ByteView bytes) { platform_.write_console(bytes.data(), bytes.size()); }
  void enter_window();
  bool on_window_last_row() const { return rows_ >= 2 && row_ == rows_ - 2; }

  Platform& platform_;
  Mode mode_;
  std::uint8_t width_ = 80;
  std::uint8_t column_ = 0;
  // Screen mode only.
  int rows_ = 0;
  int row_ = 0;
  bool starts_on_last_row_ = false;
};

}  // namespace xmsg
