#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

std::string text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += static_cast<char>('A' + i % 23);
    if (i % 41 == 0) s += "\xFF\x10\x20\x30";
  }
  return s;
}

std::string report_line(const char* message, const char* address) {
  return std::string("\r\n") + message + " in module XMSG     at address " + address + "\r\n";
}

// Run options that differ from the default in one field.
template <typename Field, typename Value>
RunOptions with(Field RunOptions::*field, Value value) {
  RunOptions options;
  options.*field = value;
  return options;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

// Lets another user work in the directory, so that permission bits count.
void open_to_everyone(const ScratchDir& dir) {
  fs::permissions(dir.path(), fs::perms::all);
}

struct FailureCase {
  const char* name;
  std::function<void(const ScratchDir&)> arrange;
  RunOptions options;
  int status;
  std::string output;
  std::optional<std::string> newmsg;  // nullopt: must not exist
  bool needs_other_user = false;
};

void check_failure(const FailureCase& c, const std::string& input) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  dir.write("msg.dat", input);
  c.arrange(dir);
  RunOptions options = c.options;
  if (c.needs_other_user) {
    // Root ignores permission bits; run as nobody then. Another user already
    // meets them as they are.
    options.as_nobody = running_as_root();
    open_to_everyone(dir);
  }
  const RunResult run = run_program(dir, options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, c.status);
  EXPECT_BYTES(run.output, c.output);
  if (!fs::is_directory(dir / "msg.dat")) {
    EXPECT_BYTES(dir.read("msg.dat"), input);
  }
  if (c.newmsg) {
    ASSERT_TRUE(dir.exists("newmsg.dat"));
    if (!fs::is_directory(dir / "newmsg.dat")) {
      EXPECT_BYTES(dir.read("newmsg.dat"), *c.newmsg);
    }
  } else {
    EXPECT_FALSE(dir.exists("newmsg.dat"));
  }
}

TEST(Failures, ReportsExitStatusAndFilesLeftBehind) {
  const std::string input = text(3000);
  const FailureCase cases[] = {
      {"msg.dat is a directory",
       [](const ScratchDir& d) {
         fs::remove(d / "msg.dat");
         fs::create_directory(d / "msg.dat");
       },
       {},
       75,
       report_line("Path/File access error", "1100:0010"),
       std::nullopt},
      {"newmsg.dat is a directory",
       [](const ScratchDir& d) { fs::create_directory(d / "newmsg.dat"); },
       {},
       75,
       report_line("Path/File access error", "1100:0020"),
       ""},  // a directory reads back as nothing
      {"newmsg.dat is read-only",
       [](const ScratchDir& d) {
         d.write("newmsg.dat", "old content");
         fs::permissions(d / "newmsg.dat",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       with(&RunOptions::as_nobody, true), 75, report_line("Path/File access error", "1100:0020"),
       "old content", true},
      {"msg.dat is read-only",
       [](const ScratchDir& d) {
         fs::permissions(d / "msg.dat",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       with(&RunOptions::as_nobody, true), 0, console_text(input), converted(input), true},
  };
  for (const FailureCase& c : cases) check_failure(c, input);
}

TEST(Failures, NoFreeFileHandle) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime opens files of its own at start, so a limit of four "
                  "handles ends it before the program runs";
#endif
  const std::string input = text(3000);
  const FailureCase cases[] = {
      {"no free handle for newmsg.dat", [](const ScratchDir&) {},
       with(&RunOptions::max_open_files, 4L), 67, report_line("Too many files", "1100:0020"),
       std::nullopt},
      {"no free handle for an existing newmsg.dat",
       [](const ScratchDir& d) { d.write("newmsg.dat", "old"); },
       with(&RunOptions::max_open_files, 4L), 67, report_line("Too many files", "1100:0020"),
       "old"},
  };
  for (const FailureCase& c : cases) check_failure(c, input);
}

// A small tmpfs holding newmsg.dat; msg.dat stays outside it.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(disk.path().c_str(), MNT_DETACH);
  }

  ScratchDir outside;
  ScratchDir disk;
  bool mounted = false;
};

TEST_F(FullDisk, KeepsWhatFittedAndReports61) {
  const std::string input = text(300000);
  outside.write("msg.dat", input);
  fs::create_symlink(outside / "msg.dat", disk / "msg.dat");
  const RunResult run = run_program(disk);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 61);
  const std::string expected_end = report_line("Disk full", "1100:0090");
  ASSERT_GT(run.output.size(), expected_end.size());
  EXPECT_BYTES(run.output.substr(run.output.size() - expected_end.size()), expected_end);
  const std::string written = disk.read("newmsg.dat");
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), converted(input).size());
  EXPECT_BYTES(written, converted(input).substr(0, written.size()));
  EXPECT_BYTES(outside.read("msg.dat"), input);
}

TEST(FileSizeLimit, AnswersAsAFullDiskAndDoesNotKill) {
  ScratchDir dir;
  const std::string input = text(50000);
  dir.write("msg.dat", input);
  // The input must stay readable: only what is written counts against the limit.
  const RunResult run = run_program(dir, with(&RunOptions::max_file_size, 10000L));
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
  EXPECT_EQ(run.status, 61);
  const std::string written = dir.read("newmsg.dat");
  // The write that crossed the limit left the part that fitted.
  EXPECT_EQ(written.size(), 10000u);
  EXPECT_BYTES(written, converted(input).substr(0, written.size()));
}

TEST(ClosedConsole, TheRunStillCompletes) {
  for (const Stdout out : {Stdout::DevFull, Stdout::ClosedPipe}) {
    SCOPED_TRACE(static_cast<int>(out));
    ScratchDir dir;
    const std::string input = text(5000);
    dir.write("msg.dat", input);
    const RunResult run = run_program(dir, with(&RunOptions::out, out));
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  }
}

}  // namespace
}  // namespace xmsg::testing
