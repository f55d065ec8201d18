#include "channels/data_files.h"

namespace xmsg {

ByteView DataFiles::held_ahead(int number) const {
  const ChannelRecord* record = table_.find(number);
  // A read after the end, or past the held bytes, is a counted read's own.
  if (record == nullptr || record->mode != ChannelMode::Binary || record->at_end) return {};
  const HeldBytes& held = record->held;
  if (record->read_position < held.start || record->read_position >= held.quick_end) return {};
  return {held.buffer.data() + (record->read_position - held.start),
          static_cast<std::size_t>(held.quick_end - record->read_position)};
}

std::span<char8_t> DataFiles::room_before_full(int number) {
  ChannelRecord* record = table_.find(number);
  if (record == nullptr || record->mode != ChannelMode::Output) return {};
  // The byte that fills the buffer is a print's own: it writes the buffer out.
  if (record->buffer_fill + 1 >= record->buffer_size) return {};
  return {record->buffer.data() + record->buffer_fill,
          static_cast<std::size_t>(record->buffer_size - 1 - record->buffer_fill)};
}

void DataFiles::advance_served(int input, std::size_t consumed, int output, std::size_t stored) {
  ChannelRecord& in = lookup(input);
  ChannelRecord& out = lookup(output);
  // Reads served in full leave the at-end flag clear.
  in.read_position += static_cast<std::int32_t>(consumed);
  if (consumed > 0) in.at_end = false;
  out.buffer_fill = static_cast<std::uint16_t>(out.buffer_fill + stored);
}

}  // namespace xmsg
