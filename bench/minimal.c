/* The fastest faithful conversion here: 64 KiB reads, 512-byte writes, the
 * same console output one byte per write. The floor that xmsg is measured
 * against. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void say(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) (void)!write(1, s + i, 1);
}

int main(void) {
  int in = open("msg.dat", O_RDONLY);
  int out = open("newmsg.dat", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) return 1;
  say("converting\r\n", 12);
  static unsigned char block[65536];
  unsigned char pending[512];
  size_t fill = 0;
  unsigned long passes = 0, dots = 0;
  int tail = 0; /* tail bytes still to take after an escape byte */
  int short_end = 0;
  ssize_t got;
  while ((got = read(in, block, sizeof block)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      unsigned char b = block[i];
      if (tail > 0) {
        if (tail > 1) {
          if (fill == sizeof pending) {
            (void)!write(out, pending, fill);
            fill = 0;
          }
          pending[fill++] = b;
        }
        --tail;
        continue;
      }
      if (++passes % 1024 == 0) {
        if (dots > 0 && dots % 80 == 0) say("\r\n", 2);
        say(".", 1);
        ++dots;
      }
      if (fill == sizeof pending) {
        (void)!write(out, pending, fill);
        fill = 0;
      }
      pending[fill++] = b;
      if (b == 0xFF) tail = 3;
    }
  }
  short_end = tail > 0;
  if (!short_end && ++passes % 1024 == 0) {
    if (dots > 0 && dots % 80 == 0) say("\r\n", 2);
    say(".", 1);
  }
  if (fill > 0) (void)!write(out, pending, fill);
  close(in);
  return close(out) != 0;
}
