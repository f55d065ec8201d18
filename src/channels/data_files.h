#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include "channels/byte_string.h"
#include "channels/channel_table.h"
#include "errors/run_error.h"
#include "platform/platform.h"

namespace xmsg {

// The numbered channels over the data files: opening, reading, writing out
// and closing. Every failure is raised as a RunError.
//
// The operations used for every item are defined here, write_out among
// them, so that the run's loop compiles down to a few instructions per
// byte. The rest, by file:
//   opening.cpp   open, and the identity, path and answer-table steps
//   reading.cpp   a read the read-ahead bytes do not cover: read-ahead, exact
//                 read, and the position limit (advance)
//   writing.cpp   what write_out meets but rarely: the first cut, and a
//                 refused or short write
//   closing.cpp   close_all, closing one channel, and releasing one
class DataFiles {
 public:
  explicit DataFiles(Platform& platform) : platform_(platform), table_(platform.memory()) {}
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  static constexpr int kNoRecordLength = -1;
  static constexpr std::int64_t kLastPosition = std::numeric_limits<std::int32_t>::max();

  void open(ByteView mode, int number, const std::string& name, int record_length);

  // Open channel or raise 52.
  ChannelRecord& lookup(int number) {
    ChannelRecord* record = table_.find(number);
    if (record == nullptr) throw_run_error(ErrorCode::BadFileNameOrNumber);
    return *record;
  }

  // -1 once a counted read has come up short, else 0.
  std::int16_t at_end_test(int number) {
    const ChannelRecord& record = lookup(number);
    if (record.mode == ChannelMode::Output) throw_run_error(ErrorCode::BadFileMode);
    return record.at_end ? -1 : 0;
  }

  // The next bytes at the channel's read position, fewer at the end of the
  // file, as a new byte string.
  ByteString counted_read(int count, int number) {
    ByteString result;
    counted_read(count, number, result);
    return result;
  }

  // The same, delivered into a string the caller keeps, so that the loop
  // builds no temporary for every item.
  void counted_read(int count, int number, ByteString& result) {
    ChannelRecord& record = lookup(number);
    if (record.mode == ChannelMode::Output) throw_run_error(ErrorCode::InputPastEndOfFile);
    if (count <= 0) {
      result.clear();
      return;
    }
    // The read position only moves forward from where the read-ahead bytes start,
    // and they end before the position limit: one comparison decides.
    const ReadAheadBytes& ahead = record.read_ahead;
    const std::int64_t position = record.read_position;
    if (position + count <= ahead.quick_end) {
      result.assign(ahead.buffer.data() + (position - ahead.start),
                    static_cast<std::size_t>(count));
      record.read_position += count;
      record.at_end = false;
      return;
    }
    result = read_from_file(record, static_cast<std::size_t>(count));
  }

  // Cuts the file if that is still pending, then writes the buffer out: its
  // bytes, up to a buffer's size. Defined here, so that nothing but the
  // platform's own call lies between the loop and the write: each return
  // after a system request tends to be mispredicted, since the kernel has
  // used the return stack meanwhile.
  void write_out(ChannelRecord& record) {
    const std::uint32_t pending = std::min<std::uint32_t>(record.buffer_fill, record.buffer_size);
    const std::uint32_t ahead = record.buffer_fill - pending;
    // A failure leaves none of the bytes stored after this buffer: they were
    // printed later, by passes that never came.
    record.buffer_fill = pending;
    if (record.truncation_pending) cut_first(record);
    const std::uint32_t start = record.buffer_start;
    record.buffer_start = 0;
    record.buffer_fill = 0;
    if (pending == 0) return;
    const Transfer written = platform_.write(record.handle, record.buffer.data() + start, pending);
    if (!written.outcome.ok() || written.count < pending) refuse_write(record, written);
    if (ahead != 0) {
      record.buffer_start = start + pending;
      record.buffer_fill = ahead;
    }
  }

  // Direct access for a loop that makes many counted reads and prints at
  // once; defined here so that such a loop costs little per call. The
  // kDirectSlack bytes past either span may be read or written as well:
  // they belong to no file and are never written out.
  //
  // The bytes read ahead of a binary channel's read position that counted
  // reads would be served in full, with no request and no failure; empty
  // where there are none.
  ByteView read_ahead_bytes(int number) const {
    const ChannelRecord* record = table_.find(number);
    // A read after the end, or past the read-ahead bytes, is a counted read's own.
    if (record == nullptr || record->mode != ChannelMode::Binary || record->at_end) return {};
    const ReadAheadBytes& ahead = record->read_ahead;
    const std::int64_t position = record->read_position;
    if (position < ahead.start || position >= ahead.quick_end) return {};
    return {ahead.buffer.data() + (position - ahead.start),
            static_cast<std::size_t>(ahead.quick_end - position)};
  }

  // The room of an output channel: where the next printed bytes go, from the
  // end of the buffer's fill to the end of the channel's memory, which holds
  // several buffers' worth, and kDirectSlack bytes past that. A loop may
  // write anything into the room and its slack; only store_in_room makes
  // bytes of it printed, and nothing else of the channels reads or writes
  // the room meanwhile. Empty where the memory is full or the channel is
  // not open for output.
  std::span<char8_t> buffer_room(int number) {
    ChannelRecord* record = table_.find(number);
    if (record == nullptr || record->mode != ChannelMode::Output) return {};
    const std::uint32_t used = record->buffer_start + record->buffer_fill;
    if (used >= record->buffer_capacity) return {};
    return {record->buffer.data() + used, record->buffer_capacity - used};
  }

  // The first `count` bytes of the room (no more than its size) are printed,
  // in order, as storing each would: every full buffer that a later one of
  // them follows is written out now, at the caller's call site; the last,
  // full or not, waits for the next byte printed, as ever.
  void store_in_room(int number, std::size_t count) {
    ChannelRecord& record = lookup(number);
    refuse_binary(record);
    record.buffer_fill += static_cast<std::uint32_t>(count);
    while (record.buffer_fill > record.buffer_size) write_out(record);
  }

  // Storing printed bytes is the channels' own: a binary channel takes none
  // (54), and a full buffer is written out before the byte that does not
  // fit. One byte, as the printer stores it.
  void store_printed_byte(ChannelRecord& record, char8_t byte) {
    refuse_binary(record);
    if (record.buffer_fill >= record.buffer_size) write_out(record);
    record.buffer.data()[record.buffer_start + record.buffer_fill++] = byte;
  }

  // Many bytes, in order, as storing each would.
  void store_printed(int number, const char8_t* bytes, std::size_t count) {
    ChannelRecord& record = lookup(number);
    refuse_binary(record);
    for (std::size_t i = 0; i < count; ++i) store_printed_byte(record, bytes[i]);
  }

  // Moves the read position by `consumed`, as fully served counted reads of
  // those bytes would; such reads leave the at-end flag clear.
  void advance_read(int input, std::size_t consumed) {
    ChannelRecord& in = lookup(input);
    in.read_position += static_cast<std::int32_t>(consumed);
    if (consumed > 0) in.at_end = false;
  }

  void close_all();
  bool any_open() const { return !table_.empty(); }

 private:
  static void refuse_binary(const ChannelRecord& record) {
    if (record.mode == ChannelMode::Binary) throw_run_error(ErrorCode::BadFileMode);
  }
  void cut_first(ChannelRecord& record);
  // By value: an answer in registers is tested there, not stored byte by byte
  // and loaded whole, which the processor cannot forward.
  [[noreturn]] void refuse_write(ChannelRecord& record, Transfer written);
  ByteString read_from_file(ChannelRecord& record, std::size_t count);
  bool read_ahead(ChannelRecord& record);
  bool position_at_read(ChannelRecord& record);
  static void note_seek(ChannelRecord& record, const Outcome& positioned, std::int64_t position);
  static void moved_by_read(ChannelRecord& record, const Transfer& got);
  ByteString read_exactly(ChannelRecord& record, std::size_t count);
  ByteString deliver_read_ahead(ChannelRecord& record, std::size_t count);
  void advance(ChannelRecord& record, std::size_t asked, std::size_t got);
  bool reaches_an_open_file(const ChannelRecord& record, const FileIdentity& console);

  std::pmr::string full_path_for(const std::string& name);
  ChannelTable::Records new_record(int number, ChannelMode mode, int record_length,
                                   std::string_view full_path);
  OpenResult open_file(ChannelMode mode, const std::string& name, bool& created);
  void create_file(ChannelMode mode, const std::string& name);
  const ChannelRecord* converted_from(ChannelMode mode);
  void close_channel(ChannelRecord& record);
  // Closes the handle, ignoring the answer, and discards the record.
  void release(int number);
  friend class ReleaseOnExit;

  Platform& platform_;
  ChannelTable table_;
};

}  // namespace xmsg
