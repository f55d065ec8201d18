#pragma once

#include "errors/error_code.h"

namespace xmsg {

// The failure of a step. It is thrown where the step fails and caught only by
// the frame; deliberately not a std::exception, so nothing else swallows it.
class RunError {
 public:
  explicit RunError(ErrorCode code) : code_(code) {}
  ErrorCode code() const { return code_; }

 private:
  ErrorCode code_;
};

[[noreturn]] inline void throw_run_error(ErrorCode code) {
  throw RunError(code);
}

}  // namespace xmsg
