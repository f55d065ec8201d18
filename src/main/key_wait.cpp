#include "main/key_wait.h"

#include "main/unbuffered_write.h"

namespace xmsg {

void key_wait(Platform& platform) {
  write_unbuffered(platform, "\r\n");
  write_unbuffered(platform, "Hit any key to return to system");
  platform.pause_briefly();
  // Keys typed during the run must not answer the question.
  platform.discard_typed_keys();
  platform.read_one_key();
  write_unbuffered(platform, "\r\n");
}

}  // namespace xmsg
