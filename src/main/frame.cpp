#include "main/frame.h"

#include "channels/console.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "conversion/conversion_run.h"
#include "errors/error_report.h"
#include "errors/run_error.h"
#include "main/key_wait.h"
#include "main/unbuffered_write.h"

namespace xmsg {
namespace {

// The screen shows only what the run draws on it, until the end puts the
// terminal back as it was, after the key wait.
class LayoutHold {
 public:
  LayoutHold(Platform& platform, bool screen) : platform_(platform), held_(screen) {
    if (held_) platform_.hold_terminal_layout();
  }
  ~LayoutHold() { release(); }
  LayoutHold(const LayoutHold&) = delete;
  LayoutHold& operator=(const LayoutHold&) = delete;

  void release() {
    if (held_) platform_.release_terminal_layout();
    held_ = false;
  }

 private:
  Platform& platform_;
  bool held_;
};

// Whether each end of the console is the terminal, as noted at the start.
struct ConsoleEnds {
  bool in = false;
  bool out = false;
};

// What the run and the end sequence work with; made by run_program in the
// order of the start.
struct Frame {
  Platform& platform;
  ConsoleEnds console_ends;
  LayoutHold& layout;
  DataFiles& files;
  Printer& printer;
  CallSite site{};
  ErrorCode current_error = ErrorCode::None;

  int run(PassMode passes) {
    if (!platform.has_memory_for_failures()) {
      // No failure could be raised, and the first opening is what would run
      // out first: the run ends as if it had.
      site = conversion_sites::kOpenInput;
      report(ErrorCode::OutOfMemory);
      return end_sequence();
    }
    try {
      conversion_run({files, printer, site, passes});
    } catch (const RunError& error) {
      report(error.code());
    }
    return end_sequence();
  }

  void report(ErrorCode code) {
    printer.statement_end();
    current_error = code;
    write_unbuffered(platform, error_report(code, site));
  }

  int end_sequence() {
    for (;;) {
      site = end_sequence_sites::kCloseAll;
      try {
        files.close_all();
        break;
      } catch (const RunError& error) {
        // The failed channel is released; the rest are closed next time round.
        report(error.code());
      }
    }
    // The key wait takes its modes from the layout hold, so that nothing
    // typed during its pause is shown; the terminal is put back after it.
    if (current_error != ErrorCode::None && console_ends.in && console_ends.out) {
      key_wait(platform);
    }
    layout.release();
    platform.break_keys_restore();
    return static_cast<int>(current_error);
  }
};

}  // namespace

int run_program(Platform& platform, PassMode passes) {
  // The start, in its order: device failures answer at once, the terminals
  // are noted, the break keys go off until the end puts them back, and the
  // terminal's layout is held. What is made here goes in reverse order.
  platform.prepare_process();
  const ConsoleEnds ends{platform.stdin_is_terminal(), platform.stdout_is_terminal()};
  platform.break_keys_off();
  LayoutHold layout(platform, ends.out);
  DataFiles files(platform);
  Console console(platform, ends.out);
  Printer printer(files, console);
  Frame frame{platform, ends, layout, files, printer};
  return frame.run(passes);
}

}  // namespace xmsg
