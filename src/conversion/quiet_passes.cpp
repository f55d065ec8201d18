#include "conversion/quiet_passes.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion/copy_rule.h"

namespace xmsg {
namespace {

// The passes that may still go without a progress mark.
std::size_t passes_before_mark(std::int16_t progress) {
  constexpr std::int16_t interval = copy_rule::kProgressInterval;
  if (progress < 0 || progress >= interval - 1) return 0;
  return static_cast<std::size_t>(interval - 1 - progress);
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

QuietStretch copy_quiet_passes_narrow(ByteView held, std::span<char8_t> room,
                                      std::size_t passes_left) {
  using namespace copy_rule;
  const char* const from = held.data();
  const char* const held_end = from + held.size();
  char8_t* const to = room.data();
  const char8_t* const room_end = to + room.size();
  const char* p = from;
  char8_t* o = to;
  QuietStretch done;
  while (passes_left > 0) {
    // Plain bytes are a pass each, up to the next escape byte.
    const auto span = std::min({static_cast<std::size_t>(held_end - p),
                                static_cast<std::size_t>(room_end - o), passes_left});
    const std::size_t plain = copy_plain(p, span, kEscapeByte, o);
    p += plain;
    o += plain;
    done.passes += plain;
    passes_left -= plain;
    if (plain > 0) done.last_item = 1;
    if (plain == span) break;
    // A group whose tail is not all held, or whose item does not fit, is the
    // ordinary pass's.
    if (static_cast<std::size_t>(held_end - p) < kGroupInput ||
        static_cast<std::size_t>(room_end - o) < kGroupItem || passes_left == 0) {
      break;
    }
    for (std::size_t k = 0; k < kGroupItem; ++k) o[k] = static_cast<char8_t>(p[k]);
    p += kGroupInput;
    o += kGroupItem;
    ++done.passes;
    --passes_left;
    done.last_item = kGroupItem;
  }
  done.consumed = static_cast<std::size_t>(p - from);
  done.stored = static_cast<std::size_t>(o - to);
  return done;
}

namespace {

// The quiet passes over spans already looked up; advances the channels and
// leaves the counter and the last item as the passes would.
QuietStretch take_quiet_passes(DataFiles& files, ByteView held, std::span<char8_t> room,
                               std::int16_t& progress, ByteString& item, BulkWidth width) {
  using namespace copy_rule;
  const std::size_t passes_left = passes_before_mark(progress);
  if (passes_left == 0 || held.empty() || room.empty()) return {};
  const QuietStretch done = width == BulkWidth::Wide
                                ? copy_quiet_passes_wide(held, room, passes_left)
                                : copy_quiet_passes_narrow(held, room, passes_left);
  if (done.passes == 0) return done;
  files.advance_served(kInput, done.consumed, kOutput, done.stored);
  progress = static_cast<std::int16_t>(progress + static_cast<std::int16_t>(done.passes));
  // An item is one byte or a whole group's kept bytes.
  const auto* last_item = reinterpret_cast<const char*>(room.data() + done.stored - done.last_item);
  if (done.last_item == 1) {
    item.assign(last_item, 1);
  } else {
    item.assign(last_item, kGroupItem);
  }
  return done;
}

}  // namespace

std::size_t do_quiet_passes_ahead(DataFiles& files, std::int16_t& progress, ByteString& item,
                                  BulkWidth width) {
  using namespace copy_rule;
  return take_quiet_passes(files, files.held_ahead(kInput), files.buffer_room(kOutput), progress,
                           item, width)
      .passes;
}

void do_passes_ahead_in_bulk(RunSteps& steps, std::int16_t& progress, ByteString& item,
                             BulkWidth width) {
  using namespace copy_rule;
  namespace at = conversion_sites;
  DataFiles& files = steps.files;
  // Nothing here reads from the file, so the held bytes are looked up once;
  // the room only changes where a write-out empties the buffer.
  ByteView held = files.held_ahead(kInput);
  std::span<char8_t> room = files.buffer_room(kOutput);
  for (;;) {
    const QuietStretch done = take_quiet_passes(files, held, room, progress, item, width);
    held.remove_prefix(done.consumed);
    room = room.subspan(done.stored);
    // The next pass is one for the ordinary loop unless all it reads is held.
    if (held.empty()) return;
    const bool group = held.front() == kEscapeByte;
    if (group && held.size() < kGroupInput) return;
    const std::size_t item_size = group ? kGroupItem : 1;
    if (!room.empty() && room.size() < item_size) return;  // the buffer would fill within it
    const bool marks = passes_before_mark(progress) == 0;
    if (!marks && !room.empty()) return;  // nothing for this step to do
    if (marks) {
      if (progress != kProgressInterval - 1) return;
      steps.site = at::kProgressMark;
      steps.printer.print_text(".", Terminator::None);
      progress = 0;
    }
    if (room.empty()) {
      // The next byte printed writes the full buffer out.
      steps.site = at::kPrintItem;
      files.write_out(files.lookup(kOutput));
      room = files.buffer_room(kOutput);
    }
    if (marks) {
      // The rest of the pass that printed the mark: its item.
      const std::size_t consumed = group ? kGroupInput : 1;
      item.assign(held.data(), item_size);
      std::memcpy(room.data(), held.data(), item_size);
      files.advance_served(kInput, consumed, kOutput, item_size);
      held.remove_prefix(consumed);
      room = room.subspan(item_size);
    }
  }
}

}  // namespace xmsg
