// Preloaded into the real program: fails exactly one allocation, the one
// XMSG_FAIL_ALLOCATION names (counted from 0 across malloc, calloc and
// realloc and the aligned forms, which memory resources use), and at exit writes how many
// allocations were made to the file XMSG_ALLOCATION_COUNT names.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static long allocations = 0;

static int fails_now(void) {
  static long target = -2;
  if (target == -2) {
    const char* named = getenv("XMSG_FAIL_ALLOCATION");
    target = named ? atol(named) : -1;
  }
  return allocations++ == target;
}

void* malloc(size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
  if (fails_now()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** into, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *into = p;
  return 0;
}

__attribute__((destructor)) static void write_count(void) {
  const char* path = getenv("XMSG_ALLOCATION_COUNT");
  if (path == NULL) return;
  char text[32];
  const int n = snprintf(text, sizeof text, "%ld", allocations);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (write(fd, text, (size_t)n) < 0) {
  }
  close(fd);
}
