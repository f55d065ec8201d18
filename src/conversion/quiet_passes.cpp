#include "conversion/quiet_passes.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/bulk_loop.h"
#include "conversion/copy_rule.h"

namespace xmsg {
namespace {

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

void take_quiet_passes_narrow(QuietCursor& at) {
  using namespace copy_rule;
  while (at.passes_left > 0) {
    // Plain bytes are a pass each, up to the next escape byte.
    const auto span = std::min({static_cast<std::size_t>(at.in_end - at.in),
                                static_cast<std::size_t>(at.out_end - at.out), at.passes_left});
    const std::size_t plain = copy_plain(at.in, span, kEscapeByte, at.out);
    at.in += plain;
    at.out += plain;
    at.passes_left -= plain;
    if (plain == span) return;
    // A group whose tail is not all read ahead, or whose item does not fit, is the
    // ordinary pass's.
    if (static_cast<std::size_t>(at.in_end - at.in) < kGroupInput ||
        static_cast<std::size_t>(at.out_end - at.out) < kGroupItem || at.passes_left == 0) {
      return;
    }
    for (std::size_t k = 0; k < kGroupItem; ++k) at.out[k] = static_cast<char8_t>(at.in[k]);
    at.in += kGroupInput;
    at.out += kGroupItem;
    --at.passes_left;
  }
}

void do_passes_ahead_in_bulk(RunSteps& steps, std::int16_t& progress, BulkWidth width) {
  if (width == BulkWidth::Wide) {
    do_passes_ahead_in_bulk_wide(steps, progress);
    return;
  }
  passes_ahead_in_bulk(steps, progress, [](QuietCursor& at) { take_quiet_passes_narrow(at); });
}

}  // namespace xmsg
