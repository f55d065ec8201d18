#include "channels/data_files.h"
#include "channels/failure_rules.h"
#include "errors/run_error.h"

namespace xmsg {

void DataFiles::cut_first(ChannelRecord& record) {
  // The old content goes only now, so a run that never gets this far
  // leaves it in place.
  record.truncation_pending = false;
  const Outcome cut = platform_.cut(record.handle);
  if (cut.ok()) return;
  // A file that could not be cut is never written: a block written over its
  // start would leave the rest of the old content behind it, under a report
  // that says the run failed. Closing does not write it either.
  release(record.number);
  throw_run_error(failure_code(cut));
}

void DataFiles::refuse_write(ChannelRecord& record, Transfer written) {
  if (!written.outcome.ok()) throw_run_error(failure_code(written.outcome));
  // A short write: what did reach the file stays; this channel is never
  // written again.
  release(record.number);
  throw_run_error(ErrorCode::DiskFull);
}

}  // namespace xmsg
