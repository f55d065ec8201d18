/*
 * Writes the answer straight to the process's descriptors, without a Platform object.
 */
#include "platform/answer_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/handle_ready.h"

namespace xmsg {

bool write_answer(std::string_view text) {
  int error = write_whole(STDOUT_FILENO, text.data(), text.size(), ::write);
  // A failed write skips the close and keeps its own error. EINTR is no failure here, since Linux
  // has released the descriptor by then.
  if (error == 0 && ::close(STDOUT_FILENO) != 0 && errno != EINTR && errno != EBADF) {
    error = errno;
  }
  if (error == 0) return true;
  const std::string report = std::string("xmsg: write error: ") + std::strerror(error) + "\n";
  write_whole(STDERR_FILENO, report.data(), report.size(), ::write);
  return false;
}

}  // namespace xmsg
