#include <limits>

#include "channels/data_files.h"
#include "channels/failure_rules.h"
#include "errors/run_error.h"

namespace xmsg {

ChannelRecord& DataFiles::lookup(int number) {
  ChannelRecord* record = table_.find(number);
  if (record == nullptr) raise(ErrorCode::BadFileNameOrNumber);
  return *record;
}

std::int16_t DataFiles::at_end_test(int number) {
  const ChannelRecord& record = lookup(number);
  if (record.mode == ChannelMode::Output) raise(ErrorCode::BadFileMode);
  return record.at_end ? -1 : 0;
}

ByteString DataFiles::counted_read(int count, int number) {
  ChannelRecord& record = lookup(number);
  if (record.mode == ChannelMode::Output) raise(ErrorCode::InputPastEndOfFile);
  if (count <= 0) return {};

  ByteString result(static_cast<std::size_t>(count), '\0');
  const Outcome positioned = platform_.seek(record.handle, record.read_position);
  if (positioned.fault != DeviceFault::None) raise(failure_code(positioned));
  if (!positioned.ok()) raise(ErrorCode::BadRecordNumber);

  const Transfer got = platform_.read(record.handle, result.data(), result.size());
  if (!got.outcome.ok()) raise(failure_code(got.outcome));
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  if (record.read_position + static_cast<std::int64_t>(got.count) > kLimit) {
    raise(ErrorCode::BadRecordNumber);
  }
  record.read_position += static_cast<std::int32_t>(got.count);
  record.at_end = got.count < result.size();
  result.resize(got.count);
  return result;
}

}  // namespace xmsg
