#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/byte_string.h"
#include "channels/data_files.h"
#include "conversion/conversion_run.h"

namespace xmsg {

// What a stretch of quiet passes took and gave.
struct QuietStretch {
  std::size_t consumed = 0;  // input bytes read
  std::size_t stored = 0;    // output bytes stored
  std::size_t passes = 0;
  std::size_t last_item = 0;  // the size of the last pass's item
};

// Where a stretch of quiet passes stands: the held bytes not yet read, the
// room not yet filled, the passes still allowed, and what the last pass
// taken through it was.
struct QuietCursor {
  const char* in;
  const char* in_end;
  char8_t* out;
  char8_t* out_end;
  std::size_t passes_left;
  bool last_is_group = false;
};

// Carries out passes of the copy loop over bytes that are all held, into
// the room given, up to the passes allowed; stops before a group whose tail
// is not all held or whose item does not fit. Both spans end in slack that
// the wide way may read and write. The narrow way scans sixteen bytes at a
// time (SSE2, which every x86-64 has); the wide way takes sixty-four at a
// time and walks the groups as a bit mask (AVX2 and BMI2, where the
// processor has them). Both give the same result.
enum class BulkWidth : std::uint8_t { Narrow, Wide };
void take_quiet_passes_narrow(QuietCursor& at);
void take_quiet_passes_wide(QuietCursor& at);
// The same, over spans, for a look at what one stretch took and gave.
QuietStretch copy_quiet_passes_narrow(ByteView held, std::span<char8_t> room,
                                      std::size_t passes_left);
QuietStretch copy_quiet_passes_wide(ByteView held, std::span<char8_t> room,
                                    std::size_t passes_left);
// Wide where this processor can, else narrow.
BulkWidth widest_bulk_width();

// The passes of the run's loop, from channel 1 to channel 2, that make no
// system request and cannot fail: their reads are served by the held bytes
// in full, their items fit in the room left in the output buffer, and none
// of them prints a progress mark. Leaves the channels, the progress counter
// and the last item as those passes one by one would have, and returns how
// many it did. This is where a stretch of the run's bulk step stops, shown
// alone.
std::size_t do_quiet_passes_ahead(DataFiles& files, std::int16_t& progress, ByteString& item,
                                  BulkWidth width = widest_bulk_width());

// The passes ahead whose reads are all served by the held bytes. Between
// two progress marks they make no request, so their items are printed into
// a stretch of the step's own first, and then stored in the output buffer
// in order, which writes a full buffer out before the byte that does not
// fit, at the item's call site, as each print would. The mark itself is
// printed at its own call site. Stops before the first pass that would
// read from the file.
void do_passes_ahead_in_bulk(RunSteps& steps, std::int16_t& progress, ByteString& item,
                             BulkWidth width);

}  // namespace xmsg
