#pragma once

#include <cstddef>
#include <cstdint>

#include "conversion/conversion_run.h"

namespace xmsg {

// Where a run of quiet passes stands: the read-ahead bytes not yet read, the
// room not yet filled and the passes still allowed.
struct QuietCursor {
  const char* in;
  const char* in_end;
  char8_t* out;
  char8_t* out_end;
  std::size_t passes_left;
};

// Carries out passes of the copy loop over bytes that are all read ahead, into
// the room given, up to the passes allowed; stops before a group whose tail
// is not all read ahead or whose item does not fit. Both spans end in slack that
// the wide way may read and write. The narrow way scans sixteen bytes at a
// time (SSE2, which every x86-64 has); the wide way takes sixty-four at a
// time and walks the groups as a bit mask (AVX2 and BMI2, where the
// processor has them). Both give the same result.
enum class BulkWidth : std::uint8_t { Narrow, Wide };
void take_quiet_passes_narrow(QuietCursor& at);
// Only where widest_bulk_width() is Wide.
void take_quiet_passes_wide(QuietCursor& at);
// Wide where this processor can, else narrow: asked once per run.
BulkWidth widest_bulk_width();

// The passes ahead whose reads are all served by the read-ahead bytes. Between
// two progress marks they make no request, so their items are packed
// straight into the output channel's room and then stored there at once,
// which writes out each full buffer that a later byte follows, at the
// item's call site, as each print would. The mark itself is printed at its
// own call site. Stops before the first pass that would read from the file,
// or whose item the room does not take. The last item is not kept: the next
// pass reads its own, or the loop ends.
void do_passes_ahead_in_bulk(RunSteps& steps, std::int16_t& progress, BulkWidth width);
// The same, the wide way; only where widest_bulk_width() is Wide.
void do_passes_ahead_in_bulk_wide(RunSteps& steps, std::int16_t& progress);

}  // namespace xmsg
