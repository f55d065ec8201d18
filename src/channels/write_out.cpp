#include "channels/data_files.h"
#include "channels/failure_rules.h"
#include "errors/run_error.h"

namespace xmsg {

void DataFiles::write_out(ChannelRecord& record) {
  if (record.truncation_pending) {
    // The old content goes only now, so a run that never gets this far
    // leaves it in place.
    record.truncation_pending = false;
    const Outcome cut = platform_.cut(record.handle);
    if (!cut.ok()) raise(failure_code(cut));
  }
  const std::size_t pending = record.buffer_fill;
  record.buffer_fill = 0;
  if (pending == 0) return;

  const Transfer written = platform_.write(record.handle, record.buffer.data(), pending);
  if (!written.outcome.ok()) raise(failure_code(written.outcome));
  if (written.count < pending) {
    // What did reach the file stays; this channel is never written again.
    release(record.number);
    raise(ErrorCode::DiskFull);
  }
}

}  // namespace xmsg
