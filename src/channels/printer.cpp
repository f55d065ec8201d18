/*
 * Prints a text to the selected channel or the console; a line end also ends the statement.
 */
#include "channels/printer.h"

namespace xmsg {

void Printer::print_text_slowly(ByteView text, Terminator terminator) {
  if (target_ != nullptr) {
    print_to_channel(*target_, text);
  } else {
    print_to_console(text);
  }
  if (terminator == Terminator::LineEnd) {
    line_end();
    // Comes after line_end, which still needs target_: cleared sooner, a channel's line end would
    // go to the console.
    statement_end();
  }
}

void Printer::line_end() {
  if (target_ == nullptr) {
    console_.line_end();
    return;
  }
  put_byte(*target_, kCr);
  put_byte(*target_, kLf);
}

}  // namespace xmsg
