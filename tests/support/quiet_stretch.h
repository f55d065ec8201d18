#pragma once

#include <cstddef>
#include <span>

#include "channels/byte_string.h"
#include "channels/data_files.h"
#include "conversion/quiet_passes.h"

namespace xmsg::testing {

// What one stretch of quiet passes took and gave.
struct QuietStretch {
  std::size_t consumed = 0;  // input bytes read
  std::size_t stored = 0;    // output bytes stored
  std::size_t passes = 0;
};

// Takes the quiet passes of one stretch, one way, over spans that end in the
// slack the channels give theirs.
QuietStretch take_stretch(BulkWidth width, ByteView ahead, std::span<char8_t> room,
                          std::size_t passes_left);

// Brings an output channel's buffer to `fill` bytes by storing printed
// bytes, as printing would.
void fill_output_buffer(DataFiles& files, int number, std::size_t fill);

}  // namespace xmsg::testing
