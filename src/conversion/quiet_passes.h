#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/byte_string.h"
#include "channels/data_files.h"

namespace xmsg {

// What a stretch of quiet passes took and gave.
struct QuietStretch {
  std::size_t consumed = 0;  // input bytes read
  std::size_t stored = 0;    // output bytes stored
  std::size_t passes = 0;
  std::size_t last_item = 0;  // the size of the last pass's item
};

// Carries out passes of the copy loop over bytes that are all held, into
// room that the items may not fill, up to `passes_left` of them; stops before
// a group whose tail is not all held or whose item does not fit.
QuietStretch copy_quiet_passes(ByteView held, std::span<char8_t> room, std::size_t passes_left);

// The passes of the run's loop, from channel 1 to channel 2, that make no
// system request and cannot fail: their reads are served by the held bytes
// in full, their items fit the output buffer without filling it, and none of
// them prints a progress mark. Leaves the channels, the progress counter and
// the last item as those passes one by one would have, and returns how many
// it did.
std::size_t do_quiet_passes_ahead(DataFiles& files, std::int16_t& progress, ByteString& item);

}  // namespace xmsg
