/*
 * Writes the answer through the Platform interface, taking an empty reason from it as success.
 */
#include "main/answer_output.h"

#include <string>

namespace xmsg {

bool write_answer(Platform& platform, std::string_view text) {
  std::string_view reason = platform.write_standard(StandardHandle::Output, text);
  // Closing is tried only after a successful write, so the first failure is the one reported.
  if (reason.empty()) reason = platform.close_standard_output();
  if (reason.empty()) return true;
  const std::string report = "xmsg: write error: " + std::string(reason) + "\n";
  platform.write_standard(StandardHandle::Error, report);
  return false;
}

}  // namespace xmsg
