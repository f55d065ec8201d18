#pragma once

#include <cstddef>

#if defined(__x86_64__)
#include <sys/syscall.h>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace xmsg {

// A write(2) made straight to the kernel, in the caller's own code: after a
// request the return stack no longer matches the calls (the kernel has used
// it), so each frame still to return costs a misprediction, and the program
// makes a request for every block and every dot. Answers the count written,
// or the negated errno, which is left alone.
inline long write_request(int fd, const void* from, std::size_t count) {
#if defined(__x86_64__)
  long result = SYS_write;
  asm volatile("syscall" : "+a"(result) : "D"(fd), "S"(from), "d"(count) : "rcx", "r11", "memory");
  return result;
#else
  const ssize_t result = ::write(fd, from, count);
  return result < 0 ? -errno : result;
#endif
}

}  // namespace xmsg
