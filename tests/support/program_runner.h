#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion_model.h"
#include "scratch_dir.h"

namespace xmsg::testing {

// Where the program's standard output goes. A failing device answers every
// write with EIO; the input is msg.dat itself, opened for reading and writing
// at console_offset, as `1<>msg.dat` does; a named file is console_name in
// the directory, opened with console_flags (O_CREAT makes it 0644) at
// console_offset. A slow
// pipe holds 4096 bytes, its writing end is non-blocking, as a parent may
// leave it, and its reader starts reading only after reader_delay.
enum class Stdout { File, DevFull, ClosedPipe, FailingDevice, Input, Named, SlowPipe };

struct RunOptions {
  Stdout out = Stdout::File;
  std::vector<std::string> args;                 // after the program's name
  std::int64_t console_offset = 0;               // for Stdout::Input and Named
  std::string console_name;                      // for Stdout::Named
  int console_flags = 0;                         // for Stdout::Named
  std::chrono::milliseconds reader_delay{1000};  // for Stdout::SlowPipe
  std::vector<int> closed;                       // standard handles closed at the start
  std::vector<std::string> env;                  // NAME=value, added to the environment
  std::optional<long> max_open_files;            // RLIMIT_NOFILE
  std::optional<long> max_file_size;             // RLIMIT_FSIZE, in bytes
  std::optional<long> max_memory;                // RLIMIT_AS, in bytes
  bool as_nobody = false;                        // uid and gid 65534, no groups
  // From the banner on (Stdout::File), SIGINT and SIGQUIT are sent without a
  // pause until the program has ended.
  bool flood_break_keys = false;
  bool capture_stderr = false;  // else standard error is /dev/null
  // Handles of the test's given to the program: (the test's, the program's number).
  std::vector<std::pair<int, int>> inherited;
  std::optional<mode_t> umask;  // else the test's own
  // The program starts in a subdirectory of the directory that is removed
  // once the program stands in it.
  bool in_removed_directory = false;
  // Runs in the test while the program runs, given its process id.
  std::function<void(pid_t)> beside;
  std::chrono::milliseconds time_limit{60000};  // then it is killed
};

struct RunResult {
  bool exited = false;
  int status = -1;  // exit status when exited
  int signal = 0;   // the signal that ended it otherwise
  bool timed_out = false;
  std::string output;        // what reached standard output (File and SlowPipe)
  std::string error_output;  // what reached standard error, when captured
};

// Runs the real xmsg binary in the directory, with standard input /dev/null
// and every signal at its default.
RunResult run_binary(const ScratchDir& dir, const RunOptions& options = {});

}  // namespace xmsg::testing
