/*
 * Rebuilds the file from a run's request log: the successful writes are summed, and that much of
 * the right output is laid over the old content.
 */
#include "written_output.h"

namespace xmsg::testing {

std::string written_output(const FakePlatform& fake, const std::optional<std::string>& old,
                           const std::string& right) {
  std::size_t written = 0;
  bool cut = false;
  for (const Request& r : fake.requests) {
    if (r.op == Op::Write && !r.failed) written += r.moved;
    if (r.op == Op::Cut && !r.failed) cut = true;
  }
  std::string file = cut || !old ? "" : *old;
  if (file.size() < written) file.resize(written);
  // With 10 old bytes and 4 written, the last 6 stay.
  file.replace(0, written, right.substr(0, written));
  return file;
}

}  // namespace xmsg::testing
