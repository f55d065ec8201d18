#include "channels/printer.h"

#include "errors/run_error.h"

namespace xmsg {
namespace {

constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kLf = 0x0A;

// A text that starts at column 0 never gets a line end before it.
bool needs_line_end_first(unsigned column, unsigned width, std::size_t length) {
  return column != 0 && column + length > width;
}

}  // namespace

void Printer::select_channel(int number) {
  if (number < 1 || number > 255) raise(ErrorCode::BadFileNameOrNumber);
  ChannelRecord& channel = files_.lookup(number);
  if (channel.mode == ChannelMode::Input) raise(ErrorCode::BadFileMode);
  target_ = &channel;
}

void Printer::print_text(ByteView text, Terminator terminator) {
  if (target_ != nullptr) {
    print_to_channel(*target_, text);
  } else {
    if (needs_line_end_first(console_.column(), console_.width(), text.size())) {
      console_.line_end();
    }
    console_.put_text(text);
  }
  if (terminator == Terminator::LineEnd) {
    line_end();
    statement_end();
  }
}

void Printer::print_to_channel(ChannelRecord& channel, ByteView text) {
  if (channel.width != kUnlimitedWidth &&
      needs_line_end_first(channel.column, channel.width, text.size())) {
    line_end();
  }
  for (const char c : text) put_byte(channel, static_cast<unsigned char>(c));
}

void Printer::put_byte(ChannelRecord& channel, unsigned char byte) {
  if (channel.mode == ChannelMode::Binary) raise(ErrorCode::BadFileMode);
  if (channel.buffer_fill >= channel.buffer_size) files_.write_out(channel);
  channel.buffer[channel.buffer_fill++] = byte;
  if (byte == kCr) {
    channel.column = 0;
  } else if (byte >= 0x20) {
    ++channel.column;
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
