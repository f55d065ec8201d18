// Preloaded into the real program: holds the first open of a name whose
// flags match, so that a test can change the directory in the gap between
// the program's look at the name and its open. Before that open it writes
// one byte to handle XMSG_GAP_FD and waits for one byte back.
//
//   XMSG_GAP_NAME   the last component opened, e.g. newmsg.dat
//   XMSG_GAP_WHEN   "open": an open that makes nothing (no O_CREAT, no
//                   O_PATH); "create": an open with O_CREAT
//   XMSG_GAP_SKIP   how many such opens go through before the one held
//                   (none when unset)
#define _GNU_SOURCE
// Both the plain and the 64-bit names are defined here: with 64-bit offsets
// asked for, the plain ones would be renamed to the others.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*openat_fn)(int, const char*, int, ...);

static int matches(const char* path, int flags) {
  static int held = 0;
  const char* name = getenv("XMSG_GAP_NAME");
  const char* when = getenv("XMSG_GAP_WHEN");
  if (held || name == NULL || when == NULL || strcmp(path, name) != 0) return 0;
  const int creates = (flags & O_CREAT) != 0;
  const int looks = (flags & O_PATH) == O_PATH;
  const int wanted = strcmp(when, "create") == 0 ? creates : !creates && !looks;
  if (!wanted) return 0;
  static int seen = 0;
  const char* skip = getenv("XMSG_GAP_SKIP");
  if (skip != NULL && seen++ < atoi(skip)) return 0;
  held = 1;
  return 1;
}

static void hold(void) {
  const char* fd_text = getenv("XMSG_GAP_FD");
  if (fd_text == NULL) return;
  const int fd = atoi(fd_text);
  char byte = 'h';
  if (write(fd, &byte, 1) == 1 && read(fd, &byte, 1) == 1) return;
}

static int forward(int dirfd, const char* path, int flags, mode_t mode) {
  static openat_fn real = NULL;
  if (real == NULL) real = (openat_fn)dlsym(RTLD_NEXT, "openat");
  if (matches(path, flags)) hold();
  return real(dirfd, path, flags, mode);
}

// The mode comes only with the flags that make a file.
#define XMSG_FORWARD_WITH_MODE(dirfd, path, flags)  \
  do {                                              \
    mode_t mode = 0;                                \
    if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {   \
      va_list args;                                 \
      va_start(args, flags);                        \
      mode = va_arg(args, mode_t);                  \
      va_end(args);                                 \
    }                                               \
    return forward((dirfd), (path), (flags), mode); \
  } while (0)

int openat(int dirfd, const char* path, int flags, ...) {
  XMSG_FORWARD_WITH_MODE(dirfd, path, flags);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  XMSG_FORWARD_WITH_MODE(dirfd, path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return forward(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  return forward(dirfd, path, flags, 0);
}
