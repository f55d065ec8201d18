#pragma once

#include <optional>
#include <string>
#include <vector>

#include "conversion_model.h"
#include "scratch_dir.h"

namespace xmsg::testing {

// Where the program's standard output goes.
enum class Stdout { File, DevFull, ClosedPipe };

struct RunOptions {
  Stdout out = Stdout::File;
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

// Runs the real xmsg binary in the directory, with standard input /dev/null.
RunResult run_program(const ScratchDir& dir, const RunOptions& options = {});

}  // namespace xmsg::testing
