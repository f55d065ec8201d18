#pragma once

#include <cstddef>
#include <cstdint>

namespace xmsg::copy_rule {

// What one pass of the conversion run does: an item is one byte, or an
// escape byte with the three bytes asked for after it, of which the first
// two are kept; a progress mark comes every 1024 passes.
inline constexpr int kInput = 1;
inline constexpr int kOutput = 2;
inline constexpr char kEscapeByte = '\xFF';
inline constexpr int kTailAsked = 3;
inline constexpr std::size_t kTailKept = 2;
inline constexpr std::int16_t kProgressInterval = 1024;

// The input and output bytes of a whole escape group.
inline constexpr std::size_t kGroupInput = 1 + kTailAsked;
inline constexpr std::size_t kGroupItem = 1 + kTailKept;

// The progress mark. `counted` is the pass count since the last mark,
// including the pass about to start: that pass prints the next mark first
// when this holds.
constexpr bool prints_mark(int counted) {
  return counted % kProgressInterval == 0;
}

// How many passes may still go, after `progress` counted, before the one
// that prints the next mark.
constexpr std::size_t passes_before_mark(std::int16_t progress) {
  if (progress < 0 || progress >= kProgressInterval - 1) return 0;
  return static_cast<std::size_t>(kProgressInterval - 1 - progress);
}

}  // namespace xmsg::copy_rule
