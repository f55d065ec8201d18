/* Measures what a run costs where the work is many small directories: makes
 * N directories with a msg.dat of SIZE bytes (text-like, with escape
 * groups), then runs /bin/true, a yardstick and a program in each, one
 * process a directory, standard input and output on /dev/null, newmsg.dat
 * removed first. Each round runs the three in turn, their order rotated
 * round by round. For each program it prints the processor time per run
 * (user and system, from wait4) above /bin/true's, median over the rounds,
 * and the ratio of the program's to the yardstick's.
 *
 * Build: cc -O2 -o dirs bench/dirs.c -lm
 * Usage: dirs N SIZE ROUNDS PROGRAM YARDSTICK */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "order_stats.h"

enum { kMostRounds = 101, kPrograms = 3 };

static void make_dirs(const char* root, int n, long size) {
  char path[4096];
  char* bytes = malloc((size_t)size + 1);
  if (bytes == NULL) exit(1);
  unsigned x = 12345;
  for (long i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = (x >> 24) % 40 == 0 ? (char)0xFF : (char)('a' + (x >> 16) % 26);
  }
  for (int i = 0; i < n; ++i) {
    snprintf(path, sizeof path, "%s/%d", root, i);
    if (mkdir(path, 0755) != 0) exit(1);
    snprintf(path, sizeof path, "%s/%d/msg.dat", root, i);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, bytes, (size_t)size) != size || close(fd) != 0) exit(1);
  }
  free(bytes);
}

/* User seconds of the runs so far, by program, to tell user from system. */
static double user_total[3];
static int current_program;

/* Processor seconds of one run of the program in the directory. */
static double run_in(const char* dir, const char* program) {
  char output[4200];
  snprintf(output, sizeof output, "%s/newmsg.dat", dir);
  unlink(output);
  const pid_t child = fork();
  if (child < 0) exit(1);
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (chdir(dir) != 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0) _exit(126);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) exit(1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s ended with status %d in %s\n", program, status, dir);
    exit(1);
  }
  const double user = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6;
  user_total[current_program] += user;
  return user + (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec * 1e-6;
}

/* Processor seconds per run over all the directories. */
static double per_run(const char* root, int n, const char* program) {
  char dir[4096];
  double total = 0;
  for (int i = 0; i < n; ++i) {
    snprintf(dir, sizeof dir, "%s/%d", root, i);
    total += run_in(dir, program);
  }
  return total / n;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: dirs N SIZE ROUNDS PROGRAM YARDSTICK\n");
    return 2;
  }
  const int n = atoi(argv[1]);
  const long size = atol(argv[2]);
  const int rounds = atoi(argv[3]);
  if (n < 1 || size < 0 || rounds < 1 || rounds > kMostRounds) return 2;
  char root[] = "/tmp/xmsg-dirs-XXXXXX";
  if (mkdtemp(root) == NULL) return 1;
  make_dirs(root, n, size);
  const char* programs[kPrograms] = {"/bin/true", argv[5], argv[4]};
  static double above[kPrograms][kMostRounds];
  static double ratio[kMostRounds];
  for (int r = 0; r < rounds; ++r) {
    double cost[kPrograms];
    for (int k = 0; k < kPrograms; ++k) {
      const int p = (k + r) % kPrograms;
      current_program = p;
      cost[p] = per_run(root, n, programs[p]);
    }
    for (int p = 1; p < kPrograms; ++p) above[p][r] = cost[p] - cost[0];
    ratio[r] = above[2][r] / above[1][r];
  }
  printf("%d directories of %ld bytes, %d rounds; processor time per run above /bin/true:\n", n,
         size, rounds);
  printf("  %s: %.1f us\n  %s: %.1f us\n  ratio: %.2f\n", argv[4],
         median_of(above[2], rounds) * 1e6, argv[5], median_of(above[1], rounds) * 1e6,
         median_of(ratio, rounds));
  printf(
      "  user time per run (mean, not above /bin/true): %s %.1f us, %s %.1f us, /bin/true %.1f "
      "us\n",
      argv[4], user_total[2] / rounds / n * 1e6, argv[5], user_total[1] / rounds / n * 1e6,
      user_total[0] / rounds / n * 1e6);
  char command[4200];
  snprintf(command, sizeof command, "rm -rf '%s'", root);
  return system(command) == 0 ? 0 : 1;
}
