/* Writes a message file for the benchmark: "text" is printable text with an
 * escape group every 20 to 60 bytes, "random" is uniform random bytes, "ff30"
 * random bytes of which 30 % are 0xFF. The same seed gives the same file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long long state = 88172645463325252ULL;

static unsigned next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return (unsigned)(state >> 32);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_input text|random|ff30 MIB FILE\n");
    return 2;
  }
  const int text = strcmp(argv[1], "text") == 0;
  const int ff30 = strcmp(argv[1], "ff30") == 0;
  const unsigned long long size = strtoull(argv[2], NULL, 10) << 20;
  FILE* out = fopen(argv[3], "wb");
  if (!out) return 1;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz ,.ABCDEFG\r\n";
  unsigned long long written = 0;
  unsigned gap = 20 + next() % 41; /* plain bytes before the next group */
  unsigned tail = 0;               /* tail bytes still to come */
  while (written < size) {
    int c;
    if (ff30) {
      c = next() % 10 < 3 ? 0xFF : (int)(next() % 255);
    } else if (!text || tail > 0) {
      c = next() & 0xFF;
      if (tail > 0) --tail;
    } else if (gap == 0) {
      c = 0xFF;
      tail = 3;
      gap = 20 + next() % 41;
    } else {
      c = letters[next() % (sizeof letters - 1)];
      --gap;
    }
    putc(c, out);
    ++written;
  }
  return fclose(out) != 0;
}
