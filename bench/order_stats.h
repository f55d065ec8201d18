/* Medians, and a 95 % interval of the median that assumes nothing of the
 * distribution: the order statistics around the middle that the binomial
 * distribution of a sample's values about its median puts the median
 * between, nineteen times in twenty. The benchmarks' one place for both.
 * Sorts the values it is given. */
#ifndef XMSG_BENCH_ORDER_STATS_H
#define XMSG_BENCH_ORDER_STATS_H

#include <math.h>
#include <stddef.h>
#include <stdlib.h>

struct MedianInterval {
  double median, low, high;
};

static inline int order_stats_by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static inline void order_stats_sort(double* values, size_t n) {
  qsort(values, n, sizeof *values, order_stats_by_value);
}

/* The middle value of a sorted sample; the mean of the two middle ones
 * where n is even. */
static inline double order_stats_median_of_sorted(const double* values, size_t n) {
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

static inline double median_of(double* values, size_t n) {
  order_stats_sort(values, n);
  return order_stats_median_of_sorted(values, n);
}

/* The largest k for which fewer than k of n values fall below the median
 * with a chance of 2.5 % at most: P(Binomial(n, 1/2) <= k - 1) <= 0.025.
 * 0 where n is too small for any interval. */
static inline size_t order_stats_lower_rank(size_t n) {
  double below = 0; /* P(X <= i) */
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    below += exp(lgamma((double)n + 1) - lgamma((double)i + 1) - lgamma((double)(n - i) + 1) -
                 (double)n * log(2.0));
    if (below > 0.025) break;
    k = i + 1;
  }
  return k;
}

/* The median and its interval, [x(k), x(n + 1 - k)] counting from 1; the
 * whole range where n is too small (below 6). */
static inline struct MedianInterval median_interval_of(double* values, size_t n) {
  struct MedianInterval m = {0, 0, 0};
  if (n == 0) return m;
  order_stats_sort(values, n);
  m.median = order_stats_median_of_sorted(values, n);
  const size_t k = order_stats_lower_rank(n);
  m.low = values[k == 0 ? 0 : k - 1];
  m.high = values[k == 0 ? n - 1 : n - k];
  return m;
}

#endif
