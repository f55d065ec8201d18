#pragma once

#include <functional>
#include <string>
#include <vector>

#include "program_runner.h"

namespace xmsg::testing {

// Runs the real program in `dir` with the open gap shim preloaded, its
// settings given as XMSG_GAP_NAME=..., XMSG_GAP_WHEN=... (and XMSG_GAP_SKIP),
// holding the open they pick until `in_gap` has run in the test. Answers
// whether the program reached that open.
bool run_with_gap(const ScratchDir& dir, std::vector<std::string> settings,
                  const std::function<void()>& in_gap, RunResult& run);

}  // namespace xmsg::testing
