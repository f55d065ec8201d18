#pragma once

#include <optional>
#include <string>

#include "fake_platform.h"

namespace xmsg::testing {

// newmsg.dat as the requests of a run leave it: the old content unless it was
// cut, overwritten from the start by the bytes that the writes took, which
// must be the start of the right output.
std::string written_output(const FakePlatform& fake, const std::optional<std::string>& old,
                           const std::string& right);

}  // namespace xmsg::testing
