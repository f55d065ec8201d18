#pragma once

#include "fake_platform.h"

namespace xmsg::testing {

// One whole program run on the fake platform: its exit status and everything
// the platform saw.
struct WholeRun {
  int status = -1;
  FakePlatform fake;
};

}  // namespace xmsg::testing
