#include "channels/data_files.h"
#include "channels/failure_rules.h"
#include "errors/run_error.h"

namespace xmsg {

// However closing ends, the channel is gone afterwards, and a channel that a
// failed write-out has already released is not released twice.
class ReleaseOnExit {
 public:
  ReleaseOnExit(DataFiles& files, int number) : files_(files), number_(number) {}
  ~ReleaseOnExit() { files_.release(number_); }
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;

 private:
  DataFiles& files_;
  int number_;
};

void DataFiles::release(int number) {
  ChannelRecord* record = table_.find(number);
  if (record == nullptr) return;
  if (record->handle >= 0) platform_.close(record->handle);
  table_.discard(number);
}

void DataFiles::close_channel(ChannelRecord& record) {
  ReleaseOnExit release_anyway(*this, record.number);
  if (record.mode == ChannelMode::Output) write_out(record);
  const Outcome closed = platform_.close(record.handle);
  record.handle = -1;
  if (!closed.ok()) throw_run_error(failure_code(closed));
}

void DataFiles::close_all() {
  while (ChannelRecord* record = table_.first()) close_channel(*record);
}

}  // namespace xmsg
