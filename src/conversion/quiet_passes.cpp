#include "conversion/quiet_passes.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

using TakeQuietPasses = void (*)(QuietCursor&);

TakeQuietPasses taking(BulkWidth width) {
  return width == BulkWidth::Wide ? take_quiet_passes_wide : take_quiet_passes_narrow;
}

}  // namespace

namespace {

// The item of a pass whose mark is printed, stored as printing it would.
// Answers the bytes it read.
std::size_t store_marked_item(DataFiles& files, const char* in) {
  using namespace copy_rule;
  const bool group = *in == kEscapeByte;
  files.store_printed(kOutput, reinterpret_cast<const char8_t*>(in), group ? kGroupItem : 1);
  return group ? kGroupInput : 1;
}

}  // namespace

void do_passes_ahead_in_bulk(RunSteps& steps, std::int16_t& progress, BulkWidth width) {
  using namespace copy_rule;
  namespace at = conversion_sites;
  DataFiles& files = steps.files;
  const ByteView ahead = files.read_ahead_bytes(kInput);
  if (ahead.empty()) return;
  const TakeQuietPasses take = taking(width);
  const char* in = ahead.data();
  const char* const in_end = in + ahead.size();
  // The pass at `in` has printed its mark, and its item is the first of the
  // next stretch.
  bool marked = false;
  for (;;) {
    // The passes up to the next mark, their items packed straight into the
    // output channel's room.
    const std::span<char8_t> room = files.buffer_room(kOutput);
    if (room.empty()) break;  // the next byte printed writes the memory's last buffer out
    const std::size_t allowed = marked ? kProgressInterval : passes_before_mark(progress);
    QuietCursor cursor{in, in_end, room.data(), room.data() + room.size(), allowed};
    take(cursor);
    const std::size_t done = allowed - cursor.passes_left;
    steps.site = at::kPrintItem;
    if (marked && done == 0) break;  // its item does not fit the room
    // The marked pass counts from 0, as the mark restarts the count.
    progress = static_cast<std::int16_t>(marked ? done - 1 : progress + done);
    marked = false;
    in = cursor.in;
    files.store_in_room(kOutput, static_cast<std::size_t>(cursor.out - room.data()));
    // Short of the mark, the next pass is the ordinary loop's: its reads or
    // its item reach past what is read ahead or past the room.
    if (cursor.passes_left != 0 || in == in_end) break;
    if (*in == kEscapeByte && static_cast<std::size_t>(in_end - in) < kGroupInput) break;
    if (!prints_mark(progress + 1)) break;
    steps.site = at::kProgressMark;
    steps.printer.print_text(".", Terminator::None);
    progress = 0;
    marked = true;
  }
  // The rest of a marked pass is quiet: its reads are read ahead.
  if (marked) {
    steps.site = at::kPrintItem;
    in += store_marked_item(files, in);
  }
  // Nothing reads the position meanwhile, so it moves once, past every pass.
  files.advance_read(kInput, static_cast<std::size_t>(in - ahead.data()));
}

}  // namespace xmsg
