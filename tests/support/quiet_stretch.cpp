/*
 * Runs one bulk conversion routine for a test: a cursor over both spans is advanced in place, and
 * its movement gives the result.
 */
#include "quiet_stretch.h"

#include <vector>

namespace xmsg::testing {

QuietStretch take_stretch(BulkWidth width, ByteView ahead, std::span<char8_t> room,
                          std::size_t passes_left) {
  QuietCursor at{ahead.data(), ahead.data() + ahead.size(), room.data(), room.data() + room.size(),
                 passes_left};
  if (width == BulkWidth::Wide) {
    take_quiet_passes_wide(at);
  } else {
    take_quiet_passes_narrow(at);
  }
  // The routine counts passes_left down, so 5 allowed and 2 left means 3 taken.
  return {static_cast<std::size_t>(at.in - ahead.data()),
          static_cast<std::size_t>(at.out - room.data()), passes_left - at.passes_left};
}

void fill_output_buffer(DataFiles& files, int number, std::size_t fill) {
  // Needs fill at or above the present level, since the unsigned difference would wrap.
  const std::size_t before = files.lookup(number).buffer_fill;
  const std::vector<char8_t> bytes(fill - before, u8'f');
  files.store_printed(number, bytes.data(), bytes.size());
}

}  // namespace xmsg::testing
