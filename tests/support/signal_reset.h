#pragma once

namespace xmsg::testing {

// For a child about to exec the program: dispositions and the mask are
// inherited across exec, and the program must meet the defaults, whatever
// the test runner was started with.
void reset_signals();

}  // namespace xmsg::testing
