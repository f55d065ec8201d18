#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "channels/data_files.h"
#include "channels/failure_rules.h"

namespace xmsg {
namespace {

// Large enough that the requests cost nothing next to the work per byte,
// small enough to keep the program's memory small.
constexpr std::size_t kReadAheadSize = std::size_t{64} * 1024;

}  // namespace

// The read-ahead bytes do not cover the read. Read ahead from the read position; if
// that is refused in any way, make the read's own request, which decides.
ByteString DataFiles::read_from_file(ChannelRecord& record, std::size_t count) {
  if (record.read_ahead.enabled && read_ahead(record)) return deliver_read_ahead(record, count);
  return read_exactly(record, count);
}

bool DataFiles::read_ahead(ChannelRecord& record) {
  ReadAheadBytes& ahead = record.read_ahead;
  ahead.drop();
  if (ahead.buffer.empty()) {
    try {
      ahead.buffer.allocate(kReadAheadSize + kDirectSlack);
    } catch (const std::bad_alloc&) {
      ahead.enabled = false;  // reading goes on without it
      return false;
    }
  }
  // Where the handle's position is the read position already, a positioning
  // request would change nothing that anyone could see: no other process
  // shares the handle, and a regular file's position moves only by its own
  // requests (see OpenResult). So the read-ahead makes none; it reads on
  // from where its last read ended, as long as the reads take all it holds.
  if (record.handle_position != record.read_position && !position_at_read(record)) return false;
  const Transfer got = platform_.read(record.handle, ahead.buffer.data(), kReadAheadSize);
  moved_by_read(record, got);
  if (!got.outcome.ok()) return false;
  ahead.start = record.read_position;
  ahead.end = ahead.start + static_cast<std::int64_t>(got.count);
  ahead.quick_end = std::min(ahead.end, kLastPosition);
  return true;
}

ByteString DataFiles::deliver_read_ahead(ChannelRecord& record, std::size_t count) {
  const std::size_t got = std::min(count, record.read_ahead.size());
  advance(record, count, got);
  return ByteString(record.read_ahead.buffer.data(), got);
}

ByteString DataFiles::read_exactly(ChannelRecord& record, std::size_t count) {
  ByteString bytes;
  bytes.resize_for_overwrite(count);
  // The read's own request, made whatever the handle's position.
  const std::int64_t position = record.read_position;
  const Outcome positioned = platform_.seek(record.handle, position);
  note_seek(record, positioned, position);
  if (positioned.fault != DeviceFault::None) throw_run_error(failure_code(positioned));
  if (!positioned.ok()) throw_run_error(ErrorCode::BadRecordNumber);

  const Transfer got = platform_.read(record.handle, bytes.data(), bytes.size());
  moved_by_read(record, got);
  if (!got.outcome.ok()) throw_run_error(failure_code(got.outcome));
  advance(record, count, got.count);
  bytes.shrink_to(got.count);
  return bytes;
}

bool DataFiles::position_at_read(ChannelRecord& record) {
  const std::int64_t position = record.read_position;
  const Outcome positioned = platform_.seek(record.handle, position);
  note_seek(record, positioned, position);
  return positioned.ok();
}

void DataFiles::note_seek(ChannelRecord& record, const Outcome& positioned, std::int64_t position) {
  const bool known = positioned.ok() && record.position_follows_requests;
  record.handle_position = known ? position : ChannelRecord::kPositionUnknown;
}

void DataFiles::moved_by_read(ChannelRecord& record, const Transfer& got) {
  if (!got.outcome.ok() || record.handle_position == ChannelRecord::kPositionUnknown) {
    record.handle_position = ChannelRecord::kPositionUnknown;
    return;
  }
  record.handle_position += static_cast<std::int64_t>(got.count);
}

void DataFiles::advance(ChannelRecord& record, std::size_t asked, std::size_t got) {
  if (record.read_position + static_cast<std::int64_t>(got) > kLastPosition) {
    throw_run_error(ErrorCode::BadRecordNumber);
  }
  record.read_position += static_cast<std::int32_t>(got);
  record.at_end = got < asked;
}

}  // namespace xmsg
