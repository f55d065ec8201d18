#pragma once

#include <cerrno>

namespace xmsg {

// Makes a request again while it is interrupted (EINTR), which is no answer.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace xmsg
