#pragma once

namespace xmsg::testing {

// A fresh seed for randomised tests, or XMSG_SEED to repeat a run.
unsigned seed_from_environment();

}  // namespace xmsg::testing
