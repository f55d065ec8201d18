#include "channels/console.h"

#include <algorithm>
#include <string>

namespace xmsg {
namespace {

constexpr int kStandardWidth = 80;
constexpr int kWidestColumn = 255;

bool has_control_byte(ByteView text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

Console::Console(Platform& platform, bool stdout_is_terminal)
    : platform_(platform), mode_(stdout_is_terminal ? Mode::Screen : Mode::Stream) {
  if (mode_ == Mode::Stream) return;  // a redirected console has the standard width
  const TerminalGeometry geometry = platform.terminal_geometry();
  width_ = static_cast<std::uint8_t>(
      geometry.columns < 1 ? kStandardWidth : std::min(geometry.columns, kWidestColumn));
  rows_ = geometry.rows;
  if (geometry.cursor) {
    row_ = geometry.cursor->row;
    column_ = static_cast<std::uint8_t>(std::clamp(geometry.cursor->column, 0, int{width_}));
  }
  // The terminal's last row lies outside the text window.
  starts_on_last_row_ = rows_ >= 2 && row_ >= rows_ - 1;
}

void Console::put_text(ByteView text) {
  if (text.empty()) return;
  if (mode_ == Mode::Stream) {
    // One write per byte: each mark is on its way the moment it is printed.
    for (const char c : text) {
      emit(ByteView(&c, 1));
      ++column_;
    }
    return;
  }
  enter_window();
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
  enter_window();
  if (on_window_last_row()) {
    // Scroll everything up one row, then step back off the last row, which
    // stays out of the text window.
    emit("\r\n\n\x1b[A");
    return;
  }
  emit("\r\n");
  ++row_;
}

// A start on the terminal's last row first scrolls up, and printing begins on
// the row above at the same column.
void Console::enter_window() {
  if (!starts_on_last_row_) return;
  starts_on_last_row_ = false;
  row_ = rows_ - 2;
  std::string moves = "\r\n\x1b[A";
  if (column_ > 0) moves += "\x1b[" + std::to_string(column_) + "C";
  emit(moves);
}

}  // namespace xmsg
