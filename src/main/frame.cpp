#include "main/frame.h"

#include "channels/console.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "conversion/conversion_run.h"
#include "errors/error_report.h"
#include "errors/run_error.h"
#include "main/key_wait.h"

namespace xmsg {
namespace {

// The start, in its order: device failures answer at once, the terminals are
// noted, then the break keys go off until the end puts them back.
struct Start {
  explicit Start(Platform& platform) {
    platform.prepare_process();
    stdin_is_console = platform.stdin_is_terminal();
    stdout_is_console = platform.stdout_is_terminal();
    platform.break_keys_off();
  }
  bool stdin_is_console = false;
  bool stdout_is_console = false;
};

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

class Frame {
 public:
  Frame(Platform& platform, PassMode passes)
      : platform_(platform),
        passes_(passes),
        start_(platform),
        layout_(platform, start_.stdout_is_console),
        files_(platform),
        console_(platform, start_.stdout_is_console),
        printer_(files_, console_) {}

  int run() {
    try {
      conversion_run({files_, printer_, site_, passes_});
    } catch (const RunError& error) {
      report(error.code());
    }
    return end_sequence();
  }

 private:
  void report(ErrorCode code) {
    printer_.statement_end();
    current_error_ = code;
    write_unbuffered(platform_, error_report(code, site_));
  }

  int end_sequence() {
    for (;;) {
      site_ = end_sequence_sites::kCloseAll;
      try {
        files_.close_all();
        break;
      } catch (const RunError& error) {
        // The failed channel is released; the rest are closed next time round.
        report(error.code());
      }
    }
    // The key wait takes its modes from the layout hold, so that nothing
    // typed during its pause is shown; the terminal is put back after it.
    if (current_error_ != ErrorCode::None && start_.stdin_is_console && start_.stdout_is_console) {
      key_wait(platform_);
    }
    layout_.release();
    platform_.break_keys_restore();
    return static_cast<int>(current_error_);
  }

  Platform& platform_;
  PassMode passes_;
  Start start_;
  LayoutHold layout_;
  DataFiles files_;
  Console console_;
  Printer printer_;
  CallSite site_;
  ErrorCode current_error_ = ErrorCode::None;
};

}  // namespace

int run_program(Platform& platform, PassMode passes) {
  Frame frame(platform, passes);
  return frame.run();
}

}  // namespace xmsg
