#include "platform/walk_requests.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/retrying.h"

namespace xmsg::path_walk {

int WalkRequests::open_at(int directory, const char* name, int flags, mode_t mode) {
  return retrying([&] { return ::openat(directory, name, flags | O_CLOEXEC, mode); });
}

int WalkRequests::open_by_path(const char* path, int flags, mode_t mode, bool through_links) {
  if (through_links) return open_at(AT_FDCWD, path, flags, mode);
  open_how how{};
  how.flags = static_cast<__u64>(flags | O_CLOEXEC);
  // openat2 takes a mode only where one is used.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(
      retrying([&] { return ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how); }));
  // Without openat2 (older kernels, emulators) the plain open stands in:
  // the walk opens so only a way that no one else could have changed.
  if (fd < 0 && errno == ENOSYS) return open_at(AT_FDCWD, path, flags, mode);
  return fd;
}

WalkRequests& kernel_requests() {
  static WalkRequests kernel;
  return kernel;
}

}  // namespace xmsg::path_walk
