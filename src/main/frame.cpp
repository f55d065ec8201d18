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
class MutedTerminal {
 public:
  MutedTerminal(Platform& platform, bool screen) : platform_(platform), muted_(screen) {
    if (muted_) platform_.mute_terminal();
  }
  ~MutedTerminal() { unmute(); }
  MutedTerminal(const MutedTerminal&) = delete;
  MutedTerminal& operator=(const MutedTerminal&) = delete;

  void unmute() {
    if (muted_) platform_.unmute_terminal();
    muted_ = false;
  }

 private:
  Platform& platform_;
  bool muted_;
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
  MutedTerminal& terminal;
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
    // The key wait starts from the muted terminal, so that nothing typed
    // during its pause is shown; the terminal is put back after it.
    if (current_error != ErrorCode::None && console_ends.in && console_ends.out) {
      key_wait(platform);
    }
    // The break keys stay off: the process ends right after, and a key
    // pressed in these last moments must not turn a finished run into a
    // killed one.
    terminal.unmute();
    return static_cast<int>(current_error);
  }
};

}  // namespace

int run_program(Platform& platform, PassMode passes) {
  // The start, in its order: device failures answer at once, the terminals
  // are noted, the break keys go off for the rest of the process, and the
  // terminal is muted. What is made here goes in reverse order.
  platform.prepare_process();
  const ConsoleEnds ends{platform.stdin_is_terminal(), platform.stdout_is_terminal()};
  platform.break_keys_off();
  MutedTerminal terminal(platform, ends.out);
  DataFiles files(platform);
  Console console(platform, ends.out);
  Printer printer(files, console);
  Frame frame{platform, ends, terminal, files, printer};
  return frame.run(passes);
}

}  // namespace xmsg
