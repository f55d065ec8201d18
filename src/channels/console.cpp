#include "channels/console.h"

#include <algorithm>

#include "channels/failure_rules.h"
#include "errors/run_error.h"

namespace xmsg {
namespace {

constexpr int kStandardWidth = 80;
constexpr int kWidestColumn = 255;

// Index down, then reverse index back up: the screen scrolls only when the
// cursor is on its last row, and the column stays. One blank row is then
// always left below the cursor, without asking the terminal where it is.
constexpr ByteView kKeepRowBelow =
    "\x1b"
    "D\x1b"
    "M";

bool has_control_byte(ByteView text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

Console::Console(Platform& platform, bool stdout_is_terminal)
    : platform_(platform), mode_(stdout_is_terminal ? Mode::Screen : Mode::Stream) {
  if (mode_ == Mode::Stream) return;  // a redirected console has the standard width
  const int columns = platform.terminal_columns();
  width_ =
      static_cast<std::uint8_t>(columns < 1 ? kStandardWidth : std::min(columns, kWidestColumn));
}

void Console::refuse(Outcome written) {
  throw_run_error(failure_code(written));
}

void Console::put_text_slowly(ByteView text) {
  if (text.empty()) return;
  if (mode_ == Mode::Stream) {
    // One write per byte: each mark is on its way the moment it is printed.
    for (const char c : text) {
      emit(ByteView(&c, 1));
      ++column_;
    }
    return;
  }
  keep_row_below();
  if (column_ + text.size() <= width_ && !has_control_byte(text)) {
    draw(text);
    return;
  }
  for (const char c : text) {
    if (column_ >= width_) line_end();
    draw(ByteView(&c, 1));
  }
}

void Console::draw(ByteView text) {
  emit(text);
  column_ = static_cast<std::uint8_t>(column_ + text.size());
}

void Console::line_end() {
  column_ = 0;
  if (mode_ == Mode::Stream) {
    emit("\r");
    emit("\n");
    return;
  }
  keep_row_below();
  emit("\r\n");
  emit(kKeepRowBelow);
}

// Before the first character, so that a start on the last row moves printing
// to the row above it.
void Console::keep_row_below() {
  if (window_entered_) return;
  window_entered_ = true;
  emit(kKeepRowBelow);
}

}  // namespace xmsg
