// Telling one file from another: where a handle's status cannot be had, and
// where one file shows two faces, through an overlay and through its layer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "child_process.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

void expect_ran(const RunResult& run) {
  ASSERT_FALSE(run.timed_out) << "the program hung";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
}

// The program with one kind of status request failing (the shim's names).
RunOptions failing_status(const char* call, const char* name, int error) {
  RunOptions options;
  options.env = {std::string("LD_PRELOAD=") + XMSG_STATUS_FAILURE_SHIM,
                 std::string("XMSG_STATUS_CALL=") + call, std::string("XMSG_STATUS_NAME=") + name,
                 "XMSG_STATUS_ERRNO=" + std::to_string(error)};
  return options;
}

struct UnknownStatusCase {
  const char* name;
  const char* call;
  const char* failing;  // the file whose status fails
  int error;
  std::function<void(const ScratchDir&)> layout;
  int status;
  const char* report;
  const char* site;
};

void hard_link(const ScratchDir& d) {
  fs::create_hard_link(d / "msg.dat", d / "newmsg.dat");
}
void nothing(const ScratchDir&) {}
// As `xmsg >newmsg.dat` does.
void console_as_output(const ScratchDir& d) {
  d.write("console.txt", "");
  fs::create_hard_link(d / "console.txt", d / "newmsg.dat");
}

// What a 32-bit build meets on a file past 2 GiB: a handle whose identity or
// mode cannot be had is not opened, whatever check would have needed it, and
// nothing is made, cut or written. Standard output goes to console.txt.
TEST(UnknownStatus, RefusesTheOpenAndTouchesNothing) {
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  const UnknownStatusCase cases[] = {
      {"the input under two names", "fstat", "msg.dat", EOVERFLOW, hard_link, 75,
       "Path/File access error", "1100:0010"},
      {"the input alone, whose mode would make the output's", "fstat", "msg.dat", EOVERFLOW,
       nothing, 75, "Path/File access error", "1100:0010"},
      {"the output under two names", "fstat", "newmsg.dat", EOVERFLOW, hard_link, 67,
       "Too many files", "1100:0020"},
      {"the input's file system", "fstatfs", "msg.dat", EOVERFLOW, hard_link, 75,
       "Path/File access error", "1100:0010"},
      {"the output's file system", "fstatfs", "newmsg.dat", EIO, hard_link, 57,
       "Device I/O error", "1100:0020"},
      {"standard output", "fstat", "console.txt", EOVERFLOW, console_as_output, 75,
       "Path/File access error", "1100:0010"},
      {"standard output's file system", "fstatfs", "console.txt", EIO, console_as_output, 57,
       "Device I/O error", "1100:0010"},
      {"the directory of a link on the way", "statfs", ".", EOVERFLOW,
       [](const ScratchDir& d) { fs::create_symlink("elsewhere.dat", d / "newmsg.dat"); }, 67,
       "Too many files", "1100:0020"},
  };
  const std::string input = random_like(5000);
  for (const UnknownStatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("msg.dat", input);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0640), 0);
    c.layout(dir);
    const bool output_was_there = fs::exists(dir / "newmsg.dat");
    RunOptions options = failing_status(c.call, c.failing, c.error);
    options.out = Stdout::Named;
    options.console_name = "console.txt";
    options.console_flags = O_WRONLY | O_CREAT | O_TRUNC;
    const RunResult run = run_binary(dir, options);
    expect_ran(run);
    EXPECT_EQ(run.status, c.status);
    EXPECT_BYTES(dir.read("console.txt"), report_line(c.report, c.site));
    EXPECT_BYTES(dir.read("msg.dat"), input);
    EXPECT_EQ(fs::exists(dir / "newmsg.dat"), output_was_there) << "newmsg.dat was made";
    EXPECT_FALSE(dir.exists("elsewhere.dat")) << "the link was followed";
  }
}

}  // namespace
}  // namespace xmsg::testing
