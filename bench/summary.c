/* Reads numbers, one a line, and prints their median, least and greatest
 * (order_stats.h), for the benchmark scripts.
 *
 * Build: cc -O2 -o summary bench/summary.c -lm
 * Usage: summary <NUMBERS */
#include <stdio.h>
#include <stdlib.h>

#include "order_stats.h"

int main(void) {
  size_t n = 0, size = 64;
  double* values = malloc(size * sizeof *values);
  double value;
  while (values != NULL && scanf("%lf", &value) == 1) {
    if (n == size) values = realloc(values, (size *= 2) * sizeof *values);
    if (values != NULL) values[n++] = value;
  }
  if (values == NULL || n == 0) return 1;
  const double median = median_of(values, n); /* sorts them */
  printf("%.3f %.3f %.3f\n", median, values[0], values[n - 1]);
  return 0;
}
