#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "channels/data_files.h"
#include "channels/printer.h"
#include "conversion/conversion_run.h"
#include "conversion/copy_rule.h"
#include "conversion/quiet_passes.h"

namespace xmsg {

// The item of a pass whose mark is printed, stored as printing it would.
// Answers the bytes it read.
inline std::size_t store_marked_item(DataFiles& files, const char* in) {
  using namespace copy_rule;
  const bool group = *in == kEscapeByte;
  files.store_printed(kOutput, reinterpret_cast<const char8_t*>(in), group ? kGroupItem : 1);
  return group ? kGroupInput : 1;
}

// do_passes_ahead_in_bulk with the stretches taken by `take`, one of the
// take functions. Taken in whole into the caller, with `take` in it: after
// each mark's requests the loop goes on with no return that the kernel's
// use of the return stack would make mispredicted, and with its values in
// registers.
template <typename Take>
[[gnu::always_inline]] inline void passes_ahead_in_bulk(RunSteps& steps, std::int16_t& progress,
                                                        Take take) {
  using namespace copy_rule;
  namespace at = conversion_sites;
  DataFiles& files = steps.files;
  const ByteView ahead = files.read_ahead_bytes(kInput);
  if (ahead.empty()) return;
  const char* in = ahead.data();
  const char* const in_end = in + ahead.size();
  // The pass at `in` has printed its mark, and its item is the first of the
  // next stretch.
  bool marked = false;
  for (;;) {
    // The passes up to the next mark, their items packed straight into the
    // output channel's room.
    const std::span<char8_t> room = files.buffer_room(kOutput);
    if (room.empty()) break;  // the next byte printed writes the memory's last buffer out
    const std::size_t allowed = marked ? kProgressInterval : passes_before_mark(progress);
    QuietCursor cursor{in, in_end, room.data(), room.data() + room.size(), allowed};
    take(cursor);
    const std::size_t done = allowed - cursor.passes_left;
    steps.site = at::kPrintItem;
    if (marked && done == 0) break;  // its item does not fit the room
    // The marked pass counts from 0, as the mark restarts the count.
    progress = static_cast<std::int16_t>(marked ? done - 1 : progress + done);
    marked = false;
    in = cursor.in;
    files.store_in_room(kOutput, static_cast<std::size_t>(cursor.out - room.data()));
    // Short of the mark, the next pass is the ordinary loop's: its reads or
    // its item reach past what is read ahead or past the room.
    if (cursor.passes_left != 0 || in == in_end) break;
    if (*in == kEscapeByte && static_cast<std::size_t>(in_end - in) < kGroupInput) break;
    if (!prints_mark(progress + 1)) break;
    steps.site = at::kProgressMark;
    steps.printer.print_text(".", Terminator::None);
    progress = 0;
    marked = true;
  }
  // The rest of a marked pass is quiet: its reads are read ahead.
  if (marked) {
    steps.site = at::kPrintItem;
    in += store_marked_item(files, in);
  }
  // Nothing reads the position meanwhile, so it moves once, past every pass.
  files.advance_read(kInput, static_cast<std::size_t>(in - ahead.data()));
}

}  // namespace xmsg
