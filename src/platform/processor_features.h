#pragma once

// Written in C, since the C library's header that tells the processor's
// features is C alone.
#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Whether the wide way of the quiet passes may run here: an x86-64 with
// AVX2, BMI1, BMI2 and POPCNT. Asked once per run; cheap.
bool xmsg_wide_path_may_run(void);

#ifdef __cplusplus
}
#endif
