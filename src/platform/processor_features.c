#include "platform/processor_features.h"

#if defined(__x86_64__)
#include <sys/platform/x86.h>
#endif

// The C library's loader has asked the processor already, and its answer is
// read in a moment, where asking again (CPUID) costs microseconds a time
// under a hypervisor.
bool xmsg_wide_path_may_run(void) {
#if defined(__x86_64__)
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2) &&
         CPU_FEATURE_ACTIVE(POPCNT);
#else
  return false;
#endif
}
