#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace xmsg::access_acl {

// A file's permission bits as far as they tell who may read it. With an
// extended access ACL the group bits are the ACL's mask, which may give the
// file's own group more than its entry does, and a user or group it names
// may have less than the group or `other`: the group bits are cut to the
// owning group's entry and the other bits to `other`, and both to every
// named user's and group's entry, each limited by the mask as the kernel
// limits it. Nothing when the ACL cannot be read, for a reason other than
// there being none.
std::optional<mode_t> permissions_by_acl(int fd, mode_t permissions);

}  // namespace xmsg::access_acl
