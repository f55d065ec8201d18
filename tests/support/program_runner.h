#pragma once

#include <optional>
#include <string>
#include <vector>

#include "conversion_model.h"
#include "scratch_dir.h"

namespace xmsg::testing {

// Where the program's standard output goes. A failing device answers every
// write with EIO.
enum class Stdout { File, DevFull, ClosedPipe, FailingDevice };

struct RunOptions {
  Stdout out = Stdout::File;
  std::vector<int> closed;             // standard handles closed at the start
  std::vector<std::string> env;        // NAME=value, added to the environment
  std::optional<long> max_open_files;  // RLIMIT_NOFILE
  std::optional<long> max_file_size;   // RLIMIT_FSIZE, in bytes
  bool as_nobody = false;              // uid and gid 65534, no groups
};

struct RunResult {
  bool exited = false;
  int status = -1;     // exit status when exited
  int signal = 0;      // the signal that ended it otherwise
  std::string output;  // what reached standard output (Stdout::File only)
};

// Runs the real xmsg binary in the directory, with standard input /dev/null
// and every signal at its default.
RunResult run_binary(const ScratchDir& dir, const RunOptions& options = {});

}  // namespace xmsg::testing
