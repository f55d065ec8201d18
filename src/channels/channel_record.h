#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "channels/raw_bytes.h"
#include "platform/platform.h"

namespace xmsg {

// The two modes the program opens; input, random and append never occur.
enum class ChannelMode : std::uint8_t {
  Output = 0x02,
  Binary = 0x20,
};

// Both buffers of a channel end in this many bytes that belong to no file,
// so that a loop working on their bytes a block at a time may read or write
// a little past what it counts (see DataFiles::held_ahead and buffer_room).
inline constexpr std::size_t kDirectSlack = 64;

// Bytes of a binary channel's file read ahead of the counted reads:
// [start, start + size) as the file held them when they were read.
struct HeldBytes {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit HeldBytes(const allocator_type& alloc) : buffer(alloc.resource()) {}

  bool enabled = true;
  std::int64_t start = 0;
  std::int64_t end = 0;
  // Where reads may be served without a check of the position limit: the
  // end, or the limit where that comes first.
  std::int64_t quick_end = 0;
  RawBytes buffer;  // allocated at the first read

  std::size_t size() const { return static_cast<std::size_t>(end - start); }
  void drop() { end = quick_end = start; }
};

// One open channel. Its memory comes from the platform's resource, so a run
// can be made to find none.
//
// A file channel's width is 255, unlimited: printing never puts a line end
// before a text, so its column could never change a byte that is written,
// and neither is kept.
struct ChannelRecord {
  using allocator_type = std::pmr::polymorphic_allocator<>;

  ChannelRecord(int channel, ChannelMode channel_mode, std::uint16_t size, std::string_view path,
                const allocator_type& alloc)
      : number(channel),
        mode(channel_mode),
        buffer_size(size),
        buffer(size + kDirectSlack, alloc),
        full_path(path, alloc),
        held(alloc) {}

  int number;
  ChannelMode mode;
  FileHandle handle = -1;
  bool at_end = false;
  bool truncation_pending = false;
  std::uint16_t buffer_size;
  std::int32_t read_position = 0;
  std::uint16_t buffer_fill = 0;
  // char8_t rather than a plain char type: stores into it cannot alias the
  // record's other fields, so the item loop need not reload them per byte.
  std::pmr::vector<char8_t> buffer;
  std::pmr::string full_path;
  FileIdentity identity;
  // The permission bits of the file as opened; those of a file its own
  // opening created are 0666.
  std::uint16_t permissions = 0;
  HeldBytes held;
};

}  // namespace xmsg
