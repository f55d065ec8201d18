#include "conversion/conversion_run.h"

#include <algorithm>
#include <cstdint>

namespace xmsg {
namespace {

constexpr int kInput = 1;
constexpr int kOutput = 2;
constexpr std::int16_t kProgressInterval = 1024;
constexpr char kEscapeByte = '\xFF';
constexpr int kTailAsked = 3;
constexpr std::size_t kTailKept = 2;
constexpr DataFiles::CopyRule kCopyRule{kEscapeByte, kTailAsked, kTailKept, kProgressInterval};

// Every call site of the run shares its code; only the place changes, and a
// single 16-bit store notes it.
void note(CallSite& site, CallSite call) {
  site.place = call.place;
}

}  // namespace

void conversion_run(RunSteps steps) {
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

  site.code = at::kCode;
  std::int16_t progress = 0;
  ByteString item;
  ByteString tail;
  const bool in_bulk = steps.passes == PassMode::QuietInBulk;
  for (;;) {
    if (in_bulk) files.do_quiet_passes_ahead(kInput, kOutput, kCopyRule, progress, item);
    note(site, at::kAtEndTest);
    if (files.at_end_test(kInput) != 0) break;
    ++progress;
    if (progress % kProgressInterval == 0) {
      note(site, at::kProgressMark);
      printer.print_text(".", Terminator::None);
      progress = 0;
    }
    note(site, at::kReadByte);
    files.counted_read(1, kInput, item);
    if (item.size() == 1 && item.front() == kEscapeByte) {
      note(site, at::kReadTail);
      files.counted_read(kTailAsked, kInput, tail);
      item.append(tail.data(), std::min(tail.size(), kTailKept));
    }
    note(site, at::kSelectOutput);
    printer.select_channel(kOutput);
    note(site, at::kPrintItem);
    printer.print_text(item, Terminator::None);
    note(site, at::kEndItem);
    printer.statement_end();
  }
}

}  // namespace xmsg
