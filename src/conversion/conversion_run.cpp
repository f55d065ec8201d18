/*
 * Copies the input to the output one item per pass, shortening each whole escape group from four
 * bytes to three. Each round first lets the bulk way take what passes it can, then does one
 * ordinary pass for what stopped it, such as a group not all read ahead. Both count in the same
 * `progress`, so the marks fall at the same passes either way.
 */
#include "conversion/conversion_run.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "conversion/copy_rule.h"
#include "conversion/quiet_passes.h"

namespace xmsg {
namespace {

std::optional<BulkWidth> bulk_width_for(PassMode passes) {
  switch (passes) {
    case PassMode::QuietInBulk:
      return widest_bulk_width();
    case PassMode::QuietInBulkNarrow:
      return BulkWidth::Narrow;
    case PassMode::OneByOne:
      break;
  }
  // With no width, each pass goes through the ordinary loop body.
  return std::nullopt;
}

}  // namespace

void conversion_run(RunSteps steps) {
  using namespace copy_rule;
  namespace at = conversion_sites;
  DataFiles& files = steps.files;
  Printer& printer = steps.printer;
  CallSite& site = steps.site;

  site = at::kOpenInput;
  files.open("b", kInput, "msg.dat", DataFiles::kNoRecordLength);
  site = at::kOpenOutput;
  files.open("o", kOutput, "newmsg.dat", DataFiles::kNoRecordLength);
  site = at::kBanner;
  printer.print_text("converting", Terminator::LineEnd);

  std::int16_t progress = 0;
  ByteString item;
  ByteString tail;
  const std::optional<BulkWidth> bulk = bulk_width_for(steps.passes);
  for (;;) {
    // Leaves `item` stale: the loop ends next, or the next read replaces it.
    if (bulk) do_passes_ahead_in_bulk(steps, progress, *bulk);
    site = at::kAtEndTest;
    if (files.at_end_test(kInput) != 0) break;
    // Counted after the end test: the 1024th pass prints its mark before it reads, and an input of
    // 1023 passes prints none.
    ++progress;
    if (prints_mark(progress)) {
      site = at::kProgressMark;
      printer.print_text(".", Terminator::None);
      progress = 0;
    }
    site = at::kReadByte;
    files.counted_read(1, kInput, item);
    if (item.size() == 1 && item.front() == kEscapeByte) {
      site = at::kReadTail;
      files.counted_read(kTailAsked, kInput, tail);
      // A tail cut short by the end of the input is kept as far as it goes: FF 41 42 43 gives FF
      // 41 42, but FF 41 stays FF 41.
      item.append(tail.data(), std::min(tail.size(), kTailKept));
    }
    site = at::kSelectOutput;
    printer.select_channel(kOutput);
    site = at::kPrintItem;
    printer.print_text(item, Terminator::None);
    site = at::kEndItem;
    printer.statement_end();
  }
}

}  // namespace xmsg
