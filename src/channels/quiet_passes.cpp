#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "channels/data_files.h"

namespace xmsg {
namespace {

// The passes that may still go without a progress mark.
std::size_t passes_before_mark(const DataFiles::CopyRule& rule, std::int16_t progress) {
  if (progress < 0 || progress >= rule.interval - 1) return 0;
  return static_cast<std::size_t>(rule.interval - 1 - progress);
}

// Copies the bytes before the first escape byte among the first `span` and
// returns how many. Sixteen at a time where the bytes allow: a block is
// stored whole, which the room of `span` bytes makes safe, and only its part
// before an escape byte counts.
std::size_t copy_plain(const char* from, std::size_t span, char escape, char8_t* to) {
  std::size_t done = 0;
#if defined(__SSE2__)
  const __m128i escapes = _mm_set1_epi8(escape);
  while (span - done >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + done), block);
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(block, escapes));
    if (found != 0) return done + static_cast<std::size_t>(__builtin_ctz(found));
    done += 16;
  }
#endif
  const auto* escape_at = static_cast<const char*>(std::memchr(from + done, escape, span - done));
  const std::size_t plain =
      escape_at == nullptr ? span : static_cast<std::size_t>(escape_at - from);
  std::memcpy(to + done, from + done, plain - done);
  return plain;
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
  const std::size_t group_item = 1 + rule.tail_kept;
  const std::size_t group_input = 1 + rule.tail_asked;
  while (passes_left > 0) {
    // Plain bytes are a pass each, up to the next escape byte.
    const auto span = std::min({static_cast<std::size_t>(held_end - p),
                                static_cast<std::size_t>(room_end - o), passes_left});
    const std::size_t plain = copy_plain(p, span, rule.escape, o);
    p += plain;
    o += plain;
    passes += plain;
    passes_left -= plain;
    if (plain > 0) last_item = 1;
    if (plain == span) break;
    // A group whose tail is not all held, or whose item would fill the
    // buffer, is the ordinary pass's.
    if (static_cast<std::size_t>(held_end - p) < group_input ||
        static_cast<std::size_t>(room_end - o) < group_item || passes_left == 0) {
      break;
    }
    for (std::size_t k = 0; k < group_item; ++k) o[k] = static_cast<char8_t>(p[k]);
    p += group_input;
    o += group_item;
    ++passes;
    --passes_left;
    last_item = group_item;
  }
  if (passes == 0) return 0;
  // Every read was served in full, so the at-end flag stays clear.
  in->read_position += static_cast<std::int32_t>(p - from);
  out->buffer_fill = static_cast<std::uint16_t>(out->buffer_fill + (o - to));
  progress = static_cast<std::int16_t>(progress + static_cast<std::int16_t>(passes));
  item.assign(reinterpret_cast<const char*>(o - last_item), last_item);
  return passes;
}

}  // namespace xmsg
