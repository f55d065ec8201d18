#pragma once

#include "channels/data_files.h"
#include "channels/printer.h"
#include "errors/call_site.h"

namespace xmsg {

// Whether the passes that nothing outside can see are done in bulk, by the
// widest way this processor offers; only tests ask for them one by one, or
// for the narrow way that every x86-64 has, to show that nothing changes.
enum class PassMode : std::uint8_t { QuietInBulk, QuietInBulkNarrow, OneByOne };

// The steps the run uses, and the place it notes before each call, so that a
// failure can be reported with the call that failed.
struct RunSteps {
  DataFiles& files;
  Printer& printer;
  CallSite& site;
  PassMode passes = PassMode::QuietInBulk;
};

// Where each step of the run is called from.
namespace conversion_sites {
inline constexpr std::uint16_t kCode = 0x1100;
inline constexpr CallSite kOpenInput{kCode, 0x0010};
inline constexpr CallSite kOpenOutput{kCode, 0x0020};
inline constexpr CallSite kBanner{kCode, 0x0030};
inline constexpr CallSite kAtEndTest{kCode, 0x0040};
inline constexpr CallSite kProgressMark{kCode, 0x0050};
inline constexpr CallSite kReadByte{kCode, 0x0060};
inline constexpr CallSite kReadTail{kCode, 0x0070};
inline constexpr CallSite kSelectOutput{kCode, 0x0080};
inline constexpr CallSite kPrintItem{kCode, 0x0090};
inline constexpr CallSite kEndItem{kCode, 0x00A0};
}  // namespace conversion_sites

// Copies msg.dat to newmsg.dat, rewriting each escape group, with progress
// dots on the console. Returns at the end of the input.
void conversion_run(RunSteps steps);

}  // namespace xmsg
