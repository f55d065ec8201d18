// The quiet passes sixty-four bytes at a time: the escape bytes of a window
// as a bit mask, the groups found among them by masks, and the kept bytes stored
// whole, copied in runs or packed eight at a time. Built for AVX2 and BMI2
// and used only where the processor has them; elsewhere the narrow way
// serves.
//
// How far past the ends it goes: never more than a window past the end of the bytes read ahead
// or past the end of the room, where both spans end in the channels' slack.
// A window is looked at whole wherever it starts, and a group's tail carried
// past it is read in the next; a whole window is stored
// where the room holds one; in the last windows of a stretch only what is
// kept, and at most a window past it, is written.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "channels/channel_record.h"
#include "conversion/bulk_loop.h"
#include "conversion/copy_rule.h"
#include "conversion/quiet_passes.h"
#include "platform/processor_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define XMSG_WIDE __attribute__((target("avx2,bmi,bmi2,popcnt")))
#endif

namespace xmsg {

#if defined(__x86_64__)
namespace {

constexpr std::size_t kWindow = 64;
static_assert(kWindow <= kDirectSlack, "a window past either end must fall in the slack");

// The masks below take a group as the escape byte and its tail, of which
// only the last byte is dropped.
static_assert(copy_rule::kTailAsked == copy_rule::kTailKept + 1, "one dropped byte per group");
static_assert(copy_rule::kGroupInput < kWindow);
constexpr unsigned kDroppedAt = copy_rule::kTailAsked;

// The bytes of the tails of the groups that start at `starts`.
constexpr std::uint64_t tails_of(std::uint64_t starts) {
  std::uint64_t tails = 0;
  for (int i = 1; i <= copy_rule::kTailAsked; ++i) tails |= starts << i;
  return tails;
}

// The bits below the n-th, for n up to 64, with no branch.
XMSG_WIDE std::uint64_t below(std::uint64_t bits, std::size_t n) {
  return _bzhi_u64(bits, static_cast<unsigned>(n));
}

// Not zero.
std::size_t highest_bit(std::uint64_t bits) {
  return static_cast<std::size_t>(63 - __builtin_clzll(bits));
}

// For each set of kept bytes among eight, the mask that gathers them.
constexpr std::array<std::uint64_t, 256> kGatherKept = [] {
  std::array<std::uint64_t, 256> masks{};
  for (unsigned kept = 0; kept < 256; ++kept) {
    for (unsigned i = 0; i < 8; ++i) {
      if (((kept >> i) & 1U) != 0) masks[kept] |= std::uint64_t{0xFF} << (8 * i);
    }
  }
  return masks;
}();

// A window's bytes, loaded once: looked for escape bytes, and stored from
// the same registers where it is kept whole.
struct Loaded {
  __m256i low;
  __m256i high;
  std::uint64_t escapes;
};

XMSG_WIDE inline __attribute__((always_inline)) Loaded load(const char* window) {
  const __m256i escape = _mm256_set1_epi8(copy_rule::kEscapeByte);
  Loaded l;
  l.low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
  l.high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + 32));
  const auto low_hits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(l.low, escape)));
  const auto high_hits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(l.high, escape)));
  l.escapes = low_hits | (std::uint64_t{high_hits} << 32);
  return l;
}

XMSG_WIDE inline __attribute__((always_inline)) void store_whole(const Loaded& window,
                                                                 char8_t* to) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), window.low);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), window.high);
}

// The passes of one window, as bits of its bytes.
struct Window {
  std::uint64_t groups = 0;   // escape bytes that start a group
  std::uint64_t passes = 0;   // bytes that start a pass
  std::uint64_t dropped = 0;  // the last byte of each group
  std::size_t stop = 0;       // where the window's passes end
};

// The escape bytes that start a group: all of them, unless one lies in the
// tail of another, where a 0xFF is a tail byte and starts nothing. An escape
// byte with none in the three bytes before it starts a group for sure, and
// one in the tail of a sure start for sure does not; each round settles the
// lowest of the others, and all chains of close escape bytes at once. On
// dense files that takes fewer rounds than taking the groups one by one,
// each round no longer. (A table for eight bytes at a time takes fewer
// instructions on dense files, but its chain of loads takes longer.)
//
// A worked example of eight read-ahead bytes, "a FF FF b c FF d e", the masks
// written byte 0 first:
//   escapes         0 1 1 0 0 1 0 0
//   group starts    0 1 0 0 0 1 0 0   byte 2 is a tail byte of byte 1's group
//   walk, n = 8: the group at byte 5 needs bytes 6 to 8, and byte 8 is not
//   read ahead, so the window stops before it, at 5:
//   groups          0 1 0 0 0 | - - -
//   tails           0 0 1 1 1 | - - -
//   dropped         0 0 0 0 1 | - - -  the last tail byte
//   passes          1 1 0 0 0 | - - -  byte 0, and the group at byte 1
//   kept            a FF FF b           two passes, four bytes stored
XMSG_WIDE inline __attribute__((always_inline)) std::uint64_t group_starts(std::uint64_t escapes) {
  std::uint64_t unsure = escapes & tails_of(escapes);
  if (unsure == 0) return escapes;
  std::uint64_t starts = escapes & ~unsure;
  unsure &= ~tails_of(starts);
  while (unsure != 0) {
    const std::uint64_t sure = unsure & ~tails_of(unsure);
    starts |= sure;
    unsure &= ~(sure | tails_of(sure));
  }
  return starts;
}

// The passes among the first n bytes. A group that does not end among them
// ends the window before it; which one is worked out with no branch, since
// on dense files it is anyone's guess.
XMSG_WIDE Window walk(std::uint64_t escapes, std::size_t n) {
  Window w;
  const std::uint64_t groups = group_starts(below(escapes, n));
  const std::size_t last_whole = n >= copy_rule::kTailAsked ? n - copy_rule::kTailAsked : 0;
  const std::uint64_t unfinished = groups & (~std::uint64_t{0} << last_whole);
  w.stop = std::min(n, static_cast<std::size_t>(_tzcnt_u64(unfinished)));  // 64 where none is
  w.groups = below(groups, w.stop);
  const std::uint64_t tails = tails_of(w.groups);
  w.dropped = w.groups << kDroppedAt;
  w.passes = below(~tails, w.stop);
  return w;
}

// Ends the window at the last pass boundary at or before `at`.
XMSG_WIDE void stop_at(Window& w, std::size_t at) {
  w.stop = at;
  w.passes = below(w.passes, at);
  w.dropped = below(w.dropped, at);
}

// Leaves only as many passes as allowed, and only as many as the room takes.
XMSG_WIDE void fit(Window& w, std::size_t passes_left, std::size_t room_left) {
  if (static_cast<std::size_t>(_mm_popcnt_u64(w.passes)) > passes_left) {
    stop_at(w, _tzcnt_u64(_pdep_u64(std::uint64_t{1} << passes_left, w.passes)));
  }
  const std::uint64_t kept = below(~w.dropped, w.stop);
  if (static_cast<std::size_t>(_mm_popcnt_u64(kept)) > room_left) {
    // The byte that would not fit, and the last pass that starts by it.
    const std::size_t over = _tzcnt_u64(_pdep_u64(std::uint64_t{1} << room_left, kept));
    const std::uint64_t starts = below(w.passes, over + 1);
    stop_at(w, starts == 0 ? 0 : highest_bit(starts));
  }
}

// Packs a window's kept bytes, eight at a time; writes up to eight bytes
// past the last kept one. Bytes past the stop are never kept.
XMSG_WIDE void pack(const char* window, std::uint64_t kept, char8_t* to) {
  for (std::size_t i = 0; i < kWindow; i += 8) {
    const auto eight = static_cast<unsigned>((kept >> i) & 0xFF);
    std::uint64_t word = 0;
    std::memcpy(&word, window + i, sizeof word);
    word = _pext_u64(word, kGatherKept[eight]);
    std::memcpy(to, &word, sizeof word);
    to += _mm_popcnt_u32(eight);
  }
}

// Few dropped bytes: the runs between them are copied a window at a time,
// reading up to 127 bytes on and writing up to 64 past the last kept one.
// The first run is stored from the window's registers. Not for a window
// with no dropped byte.
XMSG_WIDE inline __attribute__((always_inline)) void copy_runs(const char* from,
                                                               const Loaded& window,
                                                               std::uint64_t dropped,
                                                               std::size_t stop, char8_t* to) {
  store_whole(window, to);
  std::size_t start = _tzcnt_u64(dropped);
  to += start;
  for (;;) {
    dropped &= dropped - 1;
    ++start;  // past the dropped byte
    const std::size_t end = dropped == 0 ? stop : static_cast<std::size_t>(_tzcnt_u64(dropped));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + start));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + start + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), high);
    to += end - start;
    if (dropped == 0) return;
    start = end;
  }
}

constexpr int kFewDropped = 3;

// Stores the window's kept bytes. It may write up to a window past them,
// and read up to a window past the window's stop.
XMSG_WIDE inline __attribute__((always_inline)) void store(const char* window, const Loaded& loaded,
                                                           const Window& w, char8_t* to) {
  if (w.dropped == 0) {
    store_whole(loaded, to);  // the bytes past the stop are never counted
  } else if (_mm_popcnt_u64(w.dropped) <= kFewDropped) {
    copy_runs(window, loaded, w.dropped, w.stop, to);
  } else {
    pack(window, below(~w.dropped, w.stop), to);
  }
}

// The passes of a whole window whose first `carried` bytes end a group begun
// in the window before; a group whose tail runs past this window is carried
// into the next in turn. Each window is then walked once and the next starts
// right after it, where a stop before such a group would walk its bytes again.
struct WholeWindow {
  Window window;
  unsigned carried_on;  // tail bytes of the last group in the next window
};

XMSG_WIDE inline __attribute__((always_inline)) WholeWindow walk_whole(std::uint64_t escapes,
                                                                       unsigned carried) {
  const std::uint64_t carried_in = _bzhi_u64(~std::uint64_t{0}, carried);
  const std::uint64_t groups = group_starts(escapes & ~carried_in);
  WholeWindow w;
  w.window.groups = groups;
  w.window.passes = ~(tails_of(groups) | carried_in);
  w.window.dropped = (groups << kDroppedAt) | ((std::uint64_t{1} << carried) >> 1);
  w.window.stop = kWindow;
  const std::size_t last_end = groups == 0 ? 0 : highest_bit(groups) + copy_rule::kGroupInput;
  w.carried_on = last_end > kWindow ? static_cast<unsigned>(last_end - kWindow) : 0;
  return w;
}

XMSG_WIDE void wide(QuietCursor& at) {
  // Few values live across the loops, in registers: the stores into the
  // room could otherwise alias the cursor and keep it in memory.
  const char* p = at.in;
  const char* const held_end = at.in_end;
  char8_t* o = at.out;
  char8_t* const room_end = at.out_end;
  std::size_t passes_left = at.passes_left;
  // While a window, a tail carried past it, room for both and a window's
  // passes are left, no window can reach a limit; each test fails once a
  // stretch, so it is foreseen.
  constexpr auto kReach = static_cast<std::ptrdiff_t>(kWindow + copy_rule::kTailAsked);
  unsigned carried = 0;
  while (held_end - p >= kReach && room_end - o >= kReach && passes_left >= kWindow) {
    const Loaded window = load(p);
    const std::uint64_t escapes = window.escapes;
    if ((escapes | carried) == 0) {
      // Sixty-four plain bytes, a pass each: most windows of most files.
      store_whole(window, o);
      p += kWindow;
      o += kWindow;
      passes_left -= kWindow;
      continue;
    }
    const auto [w, carried_on] = walk_whole(escapes, carried);
    store(p, window, w, o);
    p += kWindow;
    o += kWindow - static_cast<std::size_t>(_mm_popcnt_u64(w.dropped));
    passes_left -= static_cast<std::size_t>(_mm_popcnt_u64(w.passes));
    carried = carried_on;
  }
  // The rest of a group begun in the last window, whose pass is counted:
  // its kept bytes, and the dropped one.
  if (carried != 0) {
    std::memcpy(o, p, copy_rule::kTailKept);
    o += carried - 1;
    p += carried;
  }
  // Near a limit, each window is fitted to it.
  while (passes_left > 0 && o < room_end && p < held_end) {
    const auto held_left = static_cast<std::size_t>(held_end - p);
    const auto room_left = static_cast<std::size_t>(room_end - o);
    const Loaded window = load(p);
    const std::uint64_t escapes = window.escapes;
    // Plain bytes up to the nearest limit: the last window of most stretches.
    const std::size_t plain = std::min({kWindow, held_left, room_left, passes_left});
    if (below(escapes, plain) == 0) {
      store_whole(window, o);
      p += plain;
      o += plain;
      passes_left -= plain;
      continue;
    }
    Window w = walk(escapes, std::min(kWindow, held_left));
    fit(w, passes_left, room_left);
    if (w.passes == 0) break;
    store(p, window, w, o);
    p += w.stop;
    o += w.stop - static_cast<std::size_t>(_mm_popcnt_u64(w.dropped));
    passes_left -= static_cast<std::size_t>(_mm_popcnt_u64(w.passes));
  }
  at.in = p;
  at.out = o;
  at.passes_left = passes_left;
}

}  // namespace

void take_quiet_passes_wide(QuietCursor& at) {
  wide(at);
}

XMSG_WIDE void do_passes_ahead_in_bulk_wide(RunSteps& steps, std::int16_t& progress) {
  passes_ahead_in_bulk(steps, progress, [](QuietCursor& at) XMSG_WIDE { wide(at); });
}

BulkWidth widest_bulk_width() {
  return xmsg_wide_path_may_run() ? BulkWidth::Wide : BulkWidth::Narrow;
}

#else

void take_quiet_passes_wide(QuietCursor& at) {
  take_quiet_passes_narrow(at);
}

void do_passes_ahead_in_bulk_wide(RunSteps& steps, std::int16_t& progress) {
  do_passes_ahead_in_bulk(steps, progress, BulkWidth::Narrow);
}

BulkWidth widest_bulk_width() {
  return BulkWidth::Narrow;
}

#endif

}  // namespace xmsg
