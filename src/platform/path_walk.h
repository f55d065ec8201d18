#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace xmsg::path_walk {

// How far the last component is trusted when it already exists.
enum class Last : unsigned char {
  AnyFile,
  // A file whose content is to be replaced: in a sticky directory that
  // others or its group may write, a regular file or FIFO that another user
  // planted there is refused with EACCES, as Linux's protected_regular guard
  // does at its strict setting. A file the walk creates there is created
  // anew (O_EXCL), never taken over.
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

// A walk's answer: the handle, or the error.
struct Opened {
  int fd = -1;
  int error = 0;
  // What the last component held (its S_IFMT bits) where the open was
  // refused with ENXIO, which does not tell a FIFO without a reader from a
  // device without its unit; 0 elsewhere and when it could not be seen.
  mode_t last_type = 0;
  // Whether this open made the file (O_CREAT): an existing one, or one made
  // by someone else in the meantime, is not.
  bool made = false;
};

// Opens a name relative to the current directory, one component at a time
// from directory handles, so that nothing can be swapped between a look and
// the open, answering as open(2) would. Every symbolic link on the way, the
// last component's included, is judged by the rule of Linux's
// protected_symlinks guard, which is off on some systems, and further: in a
// sticky directory that others or its group may write, a link is followed
// only when its owner is the caller's effective user or the directory's
// owner; any other is refused with EACCES. A link in a process's directory of the
// proc file system (/proc/self/fd/N, /proc/PID/cwd) names an object, not a
// path, and the kernel follows it; those of /proc itself (/proc/self,
// /proc/mounts) are paths. At most 40 links are
// followed (ELOOP), each target at most PATH_MAX - 1 bytes.
//
// It holds at most two handles at a time, the directory it stands in and
// what it looks at there; where the limit on open handles leaves no room
// for a second, a directory reached through none that others may write is
// given up and its way from the current directory or the root is opened
// whole, through no link, as the kernel's open needs no handle but its own.
//
// `flags` are open(2)'s for the last component. Allocates nothing; not
// reentrant (link targets are kept in one static stack).
Opened open_judged(const std::string& name, int flags, mode_t mode, Last last,
                   CurrentDirectory& here);

}  // namespace xmsg::path_walk
