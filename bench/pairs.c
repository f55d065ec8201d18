/* Runs two programs in alternation in a directory, PAIRS times, each with
 * standard output on /dev/null and newmsg.dat removed first, and prints the
 * median ratio (first over second) of their wall times and of their
 * processor times (user and system, from wait4), with the medians of each.
 * Processor time moves much less with the machine's load than wall time.
 *
 * Build: cc -O2 -o pairs bench/pairs.c -lm
 * Usage: pairs PAIRS DIR PROGRAM YARDSTICK */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "order_stats.h"

enum { kMostPairs = 1000 };

struct Run {
  double wall, user, sys;
};

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double seconds(struct timeval t) {
  return (double)t.tv_sec + (double)t.tv_usec * 1e-6;
}

static struct Run run(const char* dir, const char* program) {
  char output[4096];
  snprintf(output, sizeof output, "%s/newmsg.dat", dir);
  unlink(output);
  const double start = now();
  const pid_t child = fork();
  if (child < 0) exit(1);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir) != 0 || null < 0 || dup2(null, 1) < 0) _exit(126);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) exit(1);
  struct Run r = {now() - start, seconds(usage.ru_utime), seconds(usage.ru_stime)};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s ended with status %d\n", program, status);
    exit(1);
  }
  return r;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: pairs PAIRS DIR PROGRAM YARDSTICK\n");
    return 2;
  }
  const int pairs = atoi(argv[1]);
  if (pairs < 1 || pairs > kMostPairs) return 2;
  static double wall[kMostPairs], cpu[kMostPairs], a_user[kMostPairs], a_sys[kMostPairs],
      b_user[kMostPairs], b_sys[kMostPairs];
  for (int i = 0; i < pairs; ++i) {
    struct Run a, b;
    if (i % 2 == 0) { /* alternate which goes first, so that drift falls on both */
      b = run(argv[2], argv[4]);
      a = run(argv[2], argv[3]);
    } else {
      a = run(argv[2], argv[3]);
      b = run(argv[2], argv[4]);
    }
    wall[i] = a.wall / b.wall;
    cpu[i] = (a.user + a.sys) / (b.user + b.sys);
    a_user[i] = a.user, a_sys[i] = a.sys, b_user[i] = b.user, b_sys[i] = b.sys;
  }
  printf(
      "%d pairs: wall ratio %.3f, processor time ratio %.3f; user %.3f and %.3f s, system %.3f and "
      "%.3f s\n",
      pairs, median_of(wall, pairs), median_of(cpu, pairs), median_of(a_user, pairs),
      median_of(b_user, pairs), median_of(a_sys, pairs), median_of(b_sys, pairs));
  return 0;
}
