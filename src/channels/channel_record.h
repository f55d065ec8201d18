#pragma once

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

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
// a little past what it counts (see DataFiles::read_ahead_bytes and buffer_room).
inline constexpr std::size_t kDirectSlack = 64;

// An output channel's memory holds this many bytes or, where its buffer is
// larger, one buffer: the buffer moves on through it by a buffer's size at
// each write-out, so that bytes printed ahead of a write-out are written
// from where they were printed, and starts at the front again whenever
// nothing is left to write.
inline constexpr std::size_t kOutputMemory = std::size_t{32} * 1024;

// Bytes of a binary channel's file read ahead of the counted reads:
// [start, start + size) as the file had them when they were read.
struct ReadAheadBytes {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  explicit ReadAheadBytes(const allocator_type& alloc) : buffer(alloc.resource()) {}

  bool enabled = true;
  std::int64_t start = 0;
  std::int64_t end = 0;
  // Where reads may be served without a check of the position limit: the
  // end, or the limit where that comes first.
  std::int64_t quick_end = 0;
  RawBytes<> buffer;  // allocated at the first read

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

  // Throws std::bad_alloc.
  ChannelRecord(int channel, ChannelMode channel_mode, std::uint16_t size, std::string_view path,
                const allocator_type& alloc)
      : number(channel),
        mode(channel_mode),
        buffer_size(size),
        buffer_capacity(capacity_for(channel_mode, size)),
        buffer(alloc.resource()),
        full_path(path, alloc),
        read_ahead(alloc) {
    buffer.allocate(buffer_capacity + kDirectSlack);
  }

  int number;
  ChannelMode mode;
  FileHandle handle = -1;
  bool at_end = false;
  bool truncation_pending = false;
  // Whether the handle's file position moves only by its own requests: a
  // regular file's (see handle_position).
  bool position_follows_requests = false;
  std::uint16_t buffer_size;
  std::int32_t read_position = 0;
  // Where the channel's own requests have left the handle's file position;
  // kPositionUnknown where they do not tell it.
  static constexpr std::int64_t kPositionUnknown = -1;
  std::int64_t handle_position = kPositionUnknown;
  // The buffer: buffer_fill bytes printed and not yet written out, from
  // buffer_start in the channel's memory of buffer_capacity bytes (a whole
  // number of buffers, and the slack). The fill is at most the buffer's
  // size whenever the channels are not at work.
  std::uint32_t buffer_capacity;
  std::uint32_t buffer_start = 0;
  std::uint32_t buffer_fill = 0;
  // char8_t rather than a plain char type: stores into it cannot alias the
  // record's other fields, so the item loop need not reload them per byte.
  RawBytes<char8_t> buffer;
  std::pmr::string full_path;
  FileIdentity identity;
  // The permission bits of the file as opened (see OpenResult), and its
  // group.
  std::uint16_t permissions = 0;
  std::uint32_t group = 0;
  ReadAheadBytes read_ahead;

 private:
  static std::uint32_t capacity_for(ChannelMode mode, std::uint16_t size) {
    if (mode != ChannelMode::Output || size >= kOutputMemory) return size;
    return static_cast<std::uint32_t>(kOutputMemory / size * size);
  }
};

}  // namespace xmsg
