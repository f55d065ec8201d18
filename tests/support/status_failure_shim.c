// Preloaded into the real program: one kind of status request fails, as a
// 32-bit build's fstat fails on a file past 2 GiB (EOVERFLOW), so that a
// test can see what the program does without the answer.
//
//   XMSG_STATUS_CALL    fstat, fstatfs, fchmod (a handle's) or statfs (a path's);
//                       or open, every open(2) by a path whatever its name,
//                       which the program makes only to fill a closed
//                       standard handle and to walk from the root
//   XMSG_STATUS_NAME    the handle's file by the last component of its name
//                       (its link in /proc/self/fd), or the path asked
//   XMSG_STATUS_ERRNO   the error number it fails with
#define _GNU_SOURCE
// Both the plain and the 64-bit names are defined here: with 64-bit offsets
// asked for, the plain ones would be renamed to the others.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

static int asked_for(const char* call) {
  const char* wanted = getenv("XMSG_STATUS_CALL");
  return wanted != NULL && strcmp(wanted, call) == 0;
}

static int fails(const char* call, const char* name) {
  const char* wanted = getenv("XMSG_STATUS_NAME");
  const char* error = getenv("XMSG_STATUS_ERRNO");
  if (!asked_for(call) || wanted == NULL || error == NULL || name == NULL) return 0;
  const char* slash = strrchr(name, '/');
  const char* last = slash != NULL ? slash + 1 : name;
  if (strcmp(last, wanted) != 0) return 0;
  errno = atoi(error);
  return 1;
}

// The name a handle was opened by, or NULL.
static const char* name_of(int fd, char* into, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, into, size - 1);
  if (length < 0) return NULL;
  into[length] = '\0';
  return into;
}

static int handle_fails(const char* call, int fd) {
  if (!asked_for(call)) return 0;
  char name[PATH_MAX];
  const int saved = errno;
  const int failing = fails(call, name_of(fd, name, sizeof name));
  if (!failing) errno = saved;
  return failing;
}

#define XMSG_FORWARD(symbol, type, first, ...)             \
  static type real = NULL;                                 \
  if (real == NULL) real = (type)dlsym(RTLD_NEXT, symbol); \
  return real(first, __VA_ARGS__)

typedef int (*fstat_fn)(int, struct stat*);
typedef int (*fstatfs_fn)(int, struct statfs*);
typedef int (*statfs_fn)(const char*, struct statfs*);

int fstat(int fd, struct stat* about) {
  if (handle_fails("fstat", fd)) return -1;
  XMSG_FORWARD("fstat", fstat_fn, fd, about);
}

int fstat64(int fd, struct stat64* about) {
  typedef int (*fstat64_fn)(int, struct stat64*);
  if (handle_fails("fstat", fd)) return -1;
  XMSG_FORWARD("fstat64", fstat64_fn, fd, about);
}

// A 32-bit program built with 64-bit times asks by this name.
int __fstat64_time64(int fd, void* about) {
  typedef int (*fstat64_time64_fn)(int, void*);
  if (handle_fails("fstat", fd)) return -1;
  XMSG_FORWARD("__fstat64_time64", fstat64_time64_fn, fd, about);
}

int fstatfs(int fd, struct statfs* about) {
  if (handle_fails("fstatfs", fd)) return -1;
  XMSG_FORWARD("fstatfs", fstatfs_fn, fd, about);
}

int fstatfs64(int fd, struct statfs64* about) {
  typedef int (*fstatfs64_fn)(int, struct statfs64*);
  if (handle_fails("fstatfs", fd)) return -1;
  XMSG_FORWARD("fstatfs64", fstatfs64_fn, fd, about);
}

int fchmod(int fd, mode_t mode) {
  typedef int (*fchmod_fn)(int, mode_t);
  if (handle_fails("fchmod", fd)) return -1;
  XMSG_FORWARD("fchmod", fchmod_fn, fd, mode);
}

int statfs(const char* path, struct statfs* about) {
  if (fails("statfs", path)) return -1;
  XMSG_FORWARD("statfs", statfs_fn, path, about);
}

int statfs64(const char* path, struct statfs64* about) {
  typedef int (*statfs64_fn)(const char*, struct statfs64*);
  if (fails("statfs", path)) return -1;
  XMSG_FORWARD("statfs64", statfs64_fn, path, about);
}

typedef int (*open_fn)(const char*, int, ...);

static int open_fails(void) {
  const char* error = getenv("XMSG_STATUS_ERRNO");
  if (!asked_for("open") || error == NULL) return 0;
  errno = atoi(error);
  return 1;
}

// The mode comes only with the flags that make a file.
#define XMSG_OPEN(symbol, path, flags)                          \
  do {                                                          \
    mode_t mode = 0;                                            \
    if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {               \
      va_list args;                                             \
      va_start(args, flags);                                    \
      mode = va_arg(args, mode_t);                              \
      va_end(args);                                             \
    }                                                           \
    if (open_fails()) return -1;                                \
    static open_fn real = NULL;                                 \
    if (real == NULL) real = (open_fn)dlsym(RTLD_NEXT, symbol); \
    return real((path), (flags), mode);                         \
  } while (0)

int open(const char* path, int flags, ...) {
  XMSG_OPEN("open", path, flags);
}

int open64(const char* path, int flags, ...) {
  XMSG_OPEN("open64", path, flags);
}

int __open_2(const char* path, int flags) {
  typedef int (*open_2_fn)(const char*, int);
  if (open_fails()) return -1;
  static open_2_fn real = NULL;
  if (real == NULL) real = (open_2_fn)dlsym(RTLD_NEXT, "__open_2");
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  typedef int (*open64_2_fn)(const char*, int);
  if (open_fails()) return -1;
  static open64_2_fn real = NULL;
  if (real == NULL) real = (open64_2_fn)dlsym(RTLD_NEXT, "__open64_2");
  return real(path, flags);
}
