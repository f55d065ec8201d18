#pragma once

#include <sys/types.h>

#include <string>

#include "platform/path_walk.h"

namespace xmsg::path_walk {

// The requests by which the walk opens what a name holds, as one interface
// with the kernel's answers as its own, so that a test can wrap them (act
// before an open, refuse one) as a fault-injecting environment wraps the
// real one. The program's walk is given these and nothing else.
class WalkRequests {
 public:
  virtual ~WalkRequests() = default;
  WalkRequests() = default;
  WalkRequests(const WalkRequests&) = delete;
  WalkRequests& operator=(const WalkRequests&) = delete;

  // openat(2), made again while interrupted; the handle is closed on exec.
  virtual int open_at(int directory, const char* name, int flags, mode_t mode);
  // The same by a whole path, through no symbolic link at all (openat2's
  // RESOLVE_NO_SYMLINKS, where the kernel has it), or through the kernel's
  // own where `through_links`.
  virtual int open_by_path(const char* path, int flags, mode_t mode, bool through_links);
};

// The kernel's own.
WalkRequests& kernel_requests();

// open_judged, its opens made through `requests`.
Opened open_judged(const std::string& name, int flags, mode_t mode, Last last,
                   CurrentDirectory& here, WalkRequests& requests);

}  // namespace xmsg::path_walk
