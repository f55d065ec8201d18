#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace xmsg::path_walk {

// How far the last component is trusted when it already exists.
enum class Last : unsigned char {
  AnyFile,
  // A file whose content is to be replaced: in a shared sticky directory
  // (/tmp) a regular file or FIFO that another user planted there is refused
  // with EACCES, as Linux's protected_regular guard does where it is on.
  NotPlanted,
};

// The current directory's status, looked up once for a run: its mode and
// owner change only by its owner's hand, and a removed one stays removed.
struct CurrentDirectory {
  bool known = false;
  struct stat about {};
};

// The current directory's status, from `known` or asked once.
bool look_at_current_directory(CurrentDirectory& here);

// Opens a name relative to the current directory, one component at a time
// from directory handles, so that nothing can be swapped between a look and
// the open. Every symbolic link on the way, the last component's included,
// is judged by the rule of Linux's protected_symlinks guard, which is off on
// some systems: in a shared sticky directory a link is followed only when
// its owner is the caller's effective user or the directory's owner; any
// other is refused with EACCES. At most 40 links are followed (ELOOP).
//
// `flags` are open(2)'s for the last component; O_NOFOLLOW is added. Returns
// the handle, or -1 with errno set. Allocates nothing.
int open_judged(const std::string& name, int flags, mode_t mode, Last last, CurrentDirectory& here);

}  // namespace xmsg::path_walk
