/* Compares the processor time of two programs run in a directory, to half
 * a percent. Runs them in quads, ABBA and BAAB in turn, each run with
 * standard output on /dev/null and newmsg.dat removed first; a run's time
 * is its processor time (user and system) as the kernel counts it in
 * /proc/PID/schedstat, read once the child has ended but before it is
 * reaped. Other work on the machine only ever adds time to a run, so of two
 * neighbouring runs of one program the smaller is the cleaner: a quad's
 * ratio is min(A1, A2) / min(B1, B2). Prints the median of the quads'
 * ratios with a 95 % interval of the median that assumes nothing of their
 * distribution (order_stats.h). Pin it to one core (taskset -c N): its
 * children then run there too, and each run meets the same caches.
 *
 * With NAME=VALUE, A runs with that in its environment and B without: the
 * same program with a switch against itself. User time (from wait4) is
 * printed too, as the medians of each program's runs.
 *
 * Build: cc -O2 -o yardstick bench/yardstick.c -lm
 * Usage: yardstick QUADS DIR A B [NAME=VALUE] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "order_stats.h"

enum { kMostQuads = 1000 };

struct Run {
  double ns;   /* processor time, from schedstat */
  double user; /* user seconds, from wait4 */
};

/* The ended child's processor time, from its schedstat; reaps it. */
static struct Run ended(pid_t child, const char* program) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) != 0) exit(1);
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/schedstat", (int)child);
  FILE* stats = fopen(path, "r");
  unsigned long long ran = 0;
  if (stats == NULL || fscanf(stats, "%llu", &ran) != 1) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(1);
  }
  fclose(stats);
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) exit(1);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s ended with status %d\n", program, status);
    exit(1);
  }
  const struct Run r = {(double)ran,
                        (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6};
  return r;
}

static char* a_env; /* NAME=VALUE for A's runs, or null */
static const char* a_program;

static struct Run run(const char* dir, const char* program) {
  char output[4096];
  snprintf(output, sizeof output, "%s/newmsg.dat", dir);
  unlink(output);
  const pid_t child = fork();
  if (child < 0) exit(1);
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (chdir(dir) != 0 || null < 0 || dup2(null, 1) < 0) _exit(126);
    if (a_env != NULL && program == a_program && putenv(a_env) != 0) _exit(126);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  return ended(child, program);
}

static double smaller(struct Run x, struct Run y) {
  return x.ns < y.ns ? x.ns : y.ns;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: yardstick QUADS DIR A B [NAME=VALUE]\n");
    return 2;
  }
  const int quads = atoi(argv[1]);
  if (quads < 6 || quads > kMostQuads) return 2;
  const char *dir = argv[2], *a = argv[3], *b = argv[4];
  a_program = a;
  a_env = argc == 6 ? argv[5] : NULL;
  static double ratio[kMostQuads], a_ns[kMostQuads], b_ns[kMostQuads];
  static double a_user[2 * kMostQuads], b_user[2 * kMostQuads];
  for (int q = 0; q < quads; ++q) {
    struct Run a1, a2, b1, b2;
    if (q % 2 == 0) { /* ABBA */
      a1 = run(dir, a), b1 = run(dir, b), b2 = run(dir, b), a2 = run(dir, a);
    } else { /* BAAB */
      b1 = run(dir, b), a1 = run(dir, a), a2 = run(dir, a), b2 = run(dir, b);
    }
    a_ns[q] = smaller(a1, a2);
    b_ns[q] = smaller(b1, b2);
    ratio[q] = a_ns[q] / b_ns[q];
    a_user[2 * q] = a1.user, a_user[2 * q + 1] = a2.user;
    b_user[2 * q] = b1.user, b_user[2 * q + 1] = b2.user;
  }
  const struct MedianInterval r = median_interval_of(ratio, (size_t)quads);
  printf("%.4f [%.4f, %.4f] %d quads; processor ms %.2f and %.2f, user ms %.2f and %.2f\n",
         r.median, r.low, r.high, quads, median_of(a_ns, (size_t)quads) * 1e-6,
         median_of(b_ns, (size_t)quads) * 1e-6, median_of(a_user, 2 * (size_t)quads) * 1e3,
         median_of(b_user, 2 * (size_t)quads) * 1e3);
  return 0;
}
