/*
 * Sends the bytes in order, going on even when one fails.
 */
#include "main/unbuffered_write.h"

namespace xmsg {

void write_unbuffered(Platform& platform, std::string_view bytes) {
  for (const char c : bytes) platform.write_console(&c, 1);
}

}  // namespace xmsg
