#include <algorithm>
#include <cstring>

#include "channels/data_files.h"

namespace xmsg {
namespace {

// The passes that may still go without a progress mark.
std::size_t passes_before_mark(const DataFiles::CopyRule& rule, std::int16_t progress) {
  if (progress < 0 || progress >= rule.interval - 1) return 0;
  return static_cast<std::size_t>(rule.interval - 1 - progress);
}

}  // namespace

std::size_t DataFiles::do_quiet_passes_ahead(int input, int output, const CopyRule& rule,
                                             std::int16_t& progress, ByteString& item) {
  ChannelRecord* in = table_.find(input);
  ChannelRecord* out = table_.find(output);
  // Anything a pass would fail on is left to the ordinary pass.
  if (in == nullptr || out == nullptr || in->mode != ChannelMode::Binary ||
      out->mode != ChannelMode::Output || in->at_end || out->buffer_fill >= out->buffer_size) {
    return 0;
  }
  const HeldBytes& held = in->held;
  if (in->read_position < held.start || in->read_position >= held.quick_end) return 0;
  std::size_t passes_left = passes_before_mark(rule, progress);

  // Reads may take up to quick_end; items may not fill the buffer.
  const char* const from = held.buffer.data() + (in->read_position - held.start);
  const char* const held_end = held.buffer.data() + (held.quick_end - held.start);
  char8_t* const to = out->buffer.data() + out->buffer_fill;
  const char8_t* const room_end = out->buffer.data() + out->buffer_size - 1;
  const char* p = from;
  char8_t* o = to;
  std::size_t last_item = 0;
  std::size_t passes = 0;
  while (passes_left > 0) {
    // Plain bytes are a pass each, up to the next escape byte.
    const auto span = std::min({static_cast<std::size_t>(held_end - p),
                                static_cast<std::size_t>(room_end - o), passes_left});
    const auto* escape = static_cast<const char*>(std::memchr(p, rule.escape, span));
    const std::size_t plain = escape == nullptr ? span : static_cast<std::size_t>(escape - p);
    std::memcpy(o, p, plain);
    p += plain;
    o += plain;
    passes += plain;
    passes_left -= plain;
    if (plain > 0) last_item = 1;
    if (escape == nullptr) break;
    // A group whose tail is not all held, or whose item would fill the
    // buffer, is the ordinary pass's.
    const std::size_t group_item = 1 + rule.tail_kept;
    if (static_cast<std::size_t>(held_end - p) < 1 + rule.tail_asked ||
        static_cast<std::size_t>(room_end - o) < group_item || passes_left == 0) {
      break;
    }
    std::memcpy(o, p, group_item);
    p += 1 + rule.tail_asked;
    o += group_item;
    ++passes;
    --passes_left;
    last_item = group_item;
  }
  if (passes == 0) return 0;
  in->read_position += static_cast<std::int32_t>(p - from);
  in->at_end = false;
  out->buffer_fill = static_cast<std::uint16_t>(out->buffer_fill + (o - to));
  progress = static_cast<std::int16_t>(progress + static_cast<std::int16_t>(passes));
  item.assign(reinterpret_cast<const char*>(o - last_item), last_item);
  return passes;
}

}  // namespace xmsg
