#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace xmsg {

enum class ChannelMode : std::uint8_t {
  Input = 0x01,
  Output = 0x02,
  Random = 0x04,
  Append = 0x08,
  Binary = 0x20,
};

inline constexpr std::uint8_t kUnlimitedWidth = 255;

// Bytes of a binary channel's file read ahead of the counted reads:
// [start, start + size) as the file held them when they were read.
struct HeldBytes {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit HeldBytes(const allocator_type& alloc) : buffer(alloc) {}

  bool enabled = true;
  std::int64_t start = 0;
  std::int64_t end = 0;
  // Where reads may be served without a check of the position limit: the
  // end, or the limit where that comes first.
  std::int64_t quick_end = 0;
  std::pmr::vector<char> buffer;  // allocated at the first read

  std::size_t size() const { return static_cast<std::size_t>(end - start); }
  void drop() { end = quick_end = start; }
};

// One open channel. Its memory comes from the platform's resource, so a run
// can be made to find none.
struct ChannelRecord {
  using allocator_type = std::pmr::polymorphic_allocator<>;

  ChannelRecord(int channel, ChannelMode channel_mode, std::uint16_t size, std::string_view path,
                const allocator_type& alloc)
      : number(channel),
        mode(channel_mode),
        buffer_size(size),
        buffer(size, alloc),
        full_path(path, alloc),
        held(alloc) {}

  int number;
  ChannelMode mode;
  FileHandle handle = -1;
  std::uint8_t width = kUnlimitedWidth;
  bool at_end = false;
  bool truncation_pending = false;
  std::uint16_t buffer_size;
  std::int32_t read_position = 0;
  std::uint16_t buffer_fill = 0;
  // The print column: 0 after a CR, one more for every byte from 0x20 up.
  // Bytes are counted into it in bulk, when the column is asked for or the
  // buffer is written out, rather than one at a time as they are printed.
  std::uint8_t column() {
    settle_column();
    return counted_column;
  }
  void settle_column() {
    auto from = buffer.begin() + counted_up_to;
    const auto to = buffer.begin() + buffer_fill;
    // Only the bytes after the last CR count, and only those from 0x20 up.
    const auto last_cr =
        std::find(std::make_reverse_iterator(to), std::make_reverse_iterator(from), char8_t{0x0D});
    if (last_cr.base() != from) {
      counted_column = 0;
      from = last_cr.base();
    }
    const auto printable = std::count_if(from, to, [](char8_t b) { return b >= 0x20; });
    counted_column = static_cast<std::uint8_t>(counted_column + printable);
    counted_up_to = buffer_fill;
  }
  std::uint8_t counted_column = 0;  // the column after buffer[0, counted_up_to)
  std::uint16_t counted_up_to = 0;
  // char8_t rather than a plain char type: stores into it cannot alias the
  // record's other fields, so the item loop need not reload them per byte.
  std::pmr::vector<char8_t> buffer;
  std::pmr::string full_path;
  std::optional<FileIdentity> identity;
  HeldBytes held;
};

}  // namespace xmsg
