#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "errors/run_error.h"

namespace xmsg::testing {

// Runs a step and tells which code it raised, if any.
template <typename Step>
std::optional<ErrorCode> raised_by(Step&& step) {
  try {
    step();
  } catch (const RunError& error) {
    return error.code();
  }
  return std::nullopt;
}

}  // namespace xmsg::testing
