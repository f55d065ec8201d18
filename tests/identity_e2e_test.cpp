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
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "child_process.h"
#include "privileges.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

void expect_ran(const RunResult& run) {
  ASSERT_FALSE(run.timed_out) << "the program hung";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
}

// The program with one kind of status request failing (the shim's names).
// A sanitized program lets the shim come before its runtime, which then
// intercepts what the shim forwards.
RunOptions failing_status(const char* call, const char* name, int error) {
  RunOptions options;
  options.env = {std::string("LD_PRELOAD=") + XMSG_STATUS_FAILURE_SHIM,
                 std::string("XMSG_STATUS_CALL=") + call, std::string("XMSG_STATUS_NAME=") + name,
                 "XMSG_STATUS_ERRNO=" + std::to_string(error),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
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
      // No such file, of a handle that is open: not a missing file, which
      // would lead to a create.
      {"the input, answering no such file", "fstat", "msg.dat", ENOENT, nothing, 75,
       "Path/File access error", "1100:0010"},
      {"the input's file system, answering not a directory", "fstatfs", "msg.dat", ENOTDIR, nothing,
       75, "Path/File access error", "1100:0010"},
      {"the output, answering no such file", "fstat", "newmsg.dat", ENOENT, hard_link, 67,
       "Too many files", "1100:0020"},
      {"the input's file system", "fstatfs", "msg.dat", EOVERFLOW, hard_link, 75,
       "Path/File access error", "1100:0010"},
      {"the output's file system", "fstatfs", "newmsg.dat", EIO, hard_link, 57, "Device I/O error",
       "1100:0020"},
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

struct UnsetModeCase {
  const char* name;
  int error;
  int status;
  const char* report;
};

// A newmsg.dat made by the run whose mode cannot be set may be readable by
// more than msg.dat is: nothing is written to it, and the run ends there.
TEST(UnsetModeOfTheOutput, RefusesTheRunAndWritesNothing) {
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  const UnsetModeCase cases[] = {
      {"not permitted", EPERM, 75, "Path/File access error"},
      {"an I/O error", EIO, 57, "Device I/O error"},
      {"no such file, of the open handle", ENOENT, 67, "Too many files"},
  };
  const std::string input = random_like(3000);
  for (const UnsetModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("msg.dat", input);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0600), 0);
    const RunResult run = run_binary(dir, failing_status("fchmod", "newmsg.dat", c.error));
    expect_ran(run);
    EXPECT_EQ(run.status, c.status);
    EXPECT_BYTES(run.output, report_line(c.report, "1100:0020"));
    EXPECT_BYTES(dir.read("msg.dat"), input);
    EXPECT_BYTES(dir.read("newmsg.dat"), "");
  }
}

// A closed standard handle that cannot be filled (no file may be opened on
// it) is taken by no data file: the console's bytes or the error's would
// land in it. Only the report reaches an open standard output.
TEST(UnfilledStandardHandle, IsTakenByNoDataFile) {
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  const std::string input = random_like(5000);
  for (const int closed : {0, 1, 2}) {
    SCOPED_TRACE("handle " + std::to_string(closed));
    ScratchDir dir;
    dir.write("msg.dat", input);
    RunOptions options = failing_status("open", "", ENFILE);
    options.closed = {closed};
    const RunResult run = run_binary(dir, options);
    expect_ran(run);
    EXPECT_EQ(run.status, 75);
    EXPECT_BYTES(run.output, closed == 1 ? "" : report_line("Path/File access error", "1100:0010"));
    EXPECT_BYTES(dir.read("msg.dat"), input);
    EXPECT_FALSE(dir.exists("newmsg.dat"));
  }
}

// A file system mounted for one test, taken away after it.
class Mount {
 public:
  Mount(const char* type, const fs::path& where, const std::string& options)
      : where_(where),
        mounted_(::mount(type, where.c_str(), type, 0, options.c_str()) == 0),
        error_(mounted_ ? 0 : errno) {}
  ~Mount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  bool mounted() const { return mounted_; }
  std::string why_not() const { return std::strerror(error_); }

 private:
  fs::path where_;
  bool mounted_;
  int error_;
};

// An overlay mounted on the run's directory, its layers (lo, up, wk) on a
// tmpfs of their own, which any file system that holds the tests can hold:
// all on one device as in the commonest setup, or the lower layer on a
// tmpfs apart, with inode numbers that xino maps. The lower layer's files
// are written before mount().
class OverlayDirs {
 public:
  explicit OverlayDirs(bool lower_apart = false) : lower_apart_(lower_apart) {
    if (!tmpfs_.mounted()) return;
    for (const char* layer : {"lo", "up", "wk"}) fs::create_directory(layers / layer);
    if (lower_apart) lower_.emplace("tmpfs", layers / "lo", "mode=0755");
  }

  // Empty when mounted, else why not.
  std::string mount() {
    if (!tmpfs_.mounted()) return "a tmpfs cannot be mounted here: " + tmpfs_.why_not();
    if (lower_ && !lower_->mounted()) return "a tmpfs cannot be mounted here: " + lower_->why_not();
    overlay_.emplace("overlay", run.path(),
                     "lowerdir=" + (layers / "lo").string() +
                         ",upperdir=" + (layers / "up").string() +
                         ",workdir=" + (layers / "wk").string() + (lower_apart_ ? ",xino=on" : ""));
    if (!overlay_->mounted()) return "an overlay cannot be mounted here: " + overlay_->why_not();
    return {};
  }

  // A link in the run's directory, made through the overlay: to a layer's
  // file (lo/..., up/...) by its own path, or else to a name in the overlay.
  void link(const std::string& name, const std::string& target) const {
    const bool in_a_layer = target.find('/') != std::string::npos;
    fs::create_symlink(in_a_layer ? fs::relative(layers / target, run.path()) : fs::path(target),
                       run / name);
  }

  ScratchDir layers;
  ScratchDir run;

 private:
  bool lower_apart_;
  Mount tmpfs_{"tmpfs", layers.path(), "mode=0755"};
  std::optional<Mount> lower_;
  std::optional<Mount> overlay_;
};

struct OverlayCase {
  const char* name;
  const char* holder;  // the layer file that holds the data
  std::vector<std::pair<const char*, const char*>> links;
  const char* console;  // the layer file standard output goes to, if any
  bool lower_apart = false;
};

// Through the overlay a file shows the overlay's device and its layer
// file's inode number; its layer's own path shows the layer's device.
TEST(Overlay, OneFileThroughTheOverlayAndItsLayerIsOneFile) {
  if (!running_as_root()) GTEST_SKIP() << "mounting needs root";
  const OverlayCase cases[] = {
      {"newmsg.dat links to the upper layer's msg.dat",
       "up/msg.dat",
       {{"newmsg.dat", "up/msg.dat"}},
       ""},
      {"msg.dat links to the upper layer's file, newmsg.dat names it through the overlay",
       "up/data",
       {{"msg.dat", "up/data"}, {"newmsg.dat", "data"}},
       ""},
      {"newmsg.dat links to the lower layer's msg.dat",
       "lo/msg.dat",
       {{"newmsg.dat", "lo/msg.dat"}},
       ""},
      // The open of msg.dat for writing copies it up, to where the link leads.
      {"newmsg.dat links to the upper layer's copy of the lower msg.dat",
       "lo/msg.dat",
       {{"newmsg.dat", "up/msg.dat"}},
       ""},
      {"standard output is the upper layer's newmsg.dat", "up/msg.dat", {}, "up/newmsg.dat"},
      // Through the overlay the number carries the lower layer's own in its
      // top bits.
      {"newmsg.dat links to the lower layer's msg.dat, on a file system apart, under xino",
       "lo/msg.dat",
       {{"newmsg.dat", "lo/msg.dat"}},
       "",
       true},
  };
  const std::string input = random_like(100000);
  for (const OverlayCase& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayDirs dirs(c.lower_apart);
    dirs.layers.write(c.holder, input);
    const std::string console = c.console;
    if (!console.empty()) dirs.layers.write(console, "");
    if (const std::string why_not = dirs.mount(); !why_not.empty()) GTEST_SKIP() << why_not;
    for (const auto& [name, target] : c.links) dirs.link(name, target);
    RunOptions options;
    if (!console.empty()) {
      options.out = Stdout::Named;
      options.console_name = (dirs.layers / console).string();
      options.console_flags = O_WRONLY;
    }
    const RunResult run = run_binary(dirs.run, options);
    expect_ran(run);
    EXPECT_EQ(run.status, 55);
    const std::string report = report_line("File already open", "1100:0020");
    EXPECT_BYTES(console.empty() ? run.output : dirs.layers.read(console), report);
    EXPECT_BYTES(dirs.layers.read(c.holder), input);
    EXPECT_BYTES(dirs.run.read("msg.dat"), input);
  }
}

// Standard output on msg.dat by the upper layer's path, ahead of where the
// run reads it through the overlay: nothing is read ahead, so what the run
// prints there is read back, as where standard output is msg.dat itself.
TEST(Overlay, ConsoleIntoTheInputByItsLayersPathIsReadBack) {
  if (!running_as_root()) GTEST_SKIP() << "mounting needs root";
  OverlayDirs dirs;
  const std::size_t size = 200000;
  const std::size_t offset = 40000;
  dirs.layers.write("up/msg.dat", std::string(offset, ' ') + std::string(size - offset, 'A'));
  if (const std::string why_not = dirs.mount(); !why_not.empty()) GTEST_SKIP() << why_not;
  RunOptions options;
  options.out = Stdout::Named;
  options.console_name = (dirs.layers / "up/msg.dat").string();
  options.console_flags = O_RDWR;
  options.console_offset = static_cast<long>(offset);
  const RunResult run = run_binary(dirs.run, options);
  expect_ran(run);
  EXPECT_EQ(run.status, 0);
  const std::string ahead = "converting\r\n" + std::string(39, '.');
  EXPECT_BYTES(dirs.run.read("newmsg.dat"),
               std::string(offset, ' ') + ahead + std::string(size - offset - ahead.size(), 'A'));
}

}  // namespace
}  // namespace xmsg::testing
