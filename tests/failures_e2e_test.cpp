/*
 * Runs the program as a child process in scratch directories where something is wrong, then checks
 * its exit status, its console bytes and the data files left behind. Each test writes msg.dat,
 * sets up the obstacle, calls run_binary with the matching options and reads the files afterwards.
 * The table-driven tests do this through check_failure, while the mount, memory and console tests
 * arrange their own runs. In the expected reports, address 1100:0010 goes with opening msg.dat and
 * 1100:0020 with opening newmsg.dat. Tests that need root, a mount or an unsanitized build skip
 * themselves elsewhere.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "bytes.h"
#include "child_process.h"
#include "privileges.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

// Builds input longer than n: the letters A to W repeat, and four bytes starting with 0xFF follow
// every index divisible by 41, including 0. For n = 3000 that is 74 groups, so 3000 + 296 = 3296
// bytes.
std::string text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += static_cast<char>('A' + i % 23);
    if (i % 41 == 0) s += "\xFF\x10\x20\x30";
  }
  return s;
}

// Run options that differ from the default in one field.
template <typename Field, typename Value>
RunOptions with(Field RunOptions::*field, Value value) {
  // Field and Value are deduced separately, so the value may have any type that can be assigned to
  // the field.
  RunOptions options{};
  options.*field = value;
  return options;
}

// Lets another user work in the directory, so that permission bits count.
void open_to_everyone(const ScratchDir& dir) {
  // Replaces the mode with 0777. Creating newmsg.dat needs write permission on the directory
  // itself, which another user would otherwise lack.
  fs::permissions(dir.path(), fs::perms::all);
}

// One obstacle and everything the run must leave behind. The arrange step runs after msg.dat is
// written, so it may remove, move or restrict that file.
struct FailureCase {
  const char* name;
  std::function<void(const ScratchDir&)> arrange;
  RunOptions options{};
  int status;
  std::string output;
  std::optional<std::string> newmsg;  // nullopt: must not exist
  bool needs_other_user = false;
};

// Runs one case in a fresh directory, so no case sees another's files. The ASSERTs return from
// this function only, and a caller's loop goes on to its next case.
void check_failure(const FailureCase& c, const std::string& input) {
  SCOPED_TRACE(c.name);
  ScratchDir dir;
  dir.write("msg.dat", input);
  c.arrange(dir);
  RunOptions options = c.options;
  // This overrides the as_nobody value given in the row: a test run without root keeps its own
  // user.
  if (c.needs_other_user) {
    // Root ignores permission bits; run as nobody then. Another user already
    // meets them as they are.
    options.as_nobody = running_as_root();
    open_to_everyone(dir);
  }
  const RunResult run = run_binary(dir, options);
  // The exit status means something only if the child exited, so a death by signal ends the case
  // here.
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, c.status);
  EXPECT_BYTES(run.output, c.output);
  // A directory has no bytes to compare. Otherwise the input must come through every failure
  // unchanged.
  if (!fs::is_directory(dir / "msg.dat")) {
    EXPECT_BYTES(dir.read("msg.dat"), input);
  }
  // For a directory only its existence is checked, so the text given in that row is never
  // compared.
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
  // In the failing rows the status is 75 and the address tells which of the two openings failed.
  // The rows with status 0 show that a read-only msg.dat is no obstacle.
  const FailureCase cases[] = {
      {.name = "msg.dat is a directory",
       .arrange =
           [](const ScratchDir& d) {
             // The regular file has to go first, as create_directory cannot replace it.
             fs::remove(d / "msg.dat");
             fs::create_directory(d / "msg.dat");
           },
       .status = 75,
       .output = report_line("Path/File access error", "1100:0010"),
       .newmsg = std::nullopt},
      {.name = "newmsg.dat is a directory",
       .arrange = [](const ScratchDir& d) { fs::create_directory(d / "newmsg.dat"); },
       .status = 75,
       .output = report_line("Path/File access error", "1100:0020"),
       .newmsg = ""},  // a directory reads back as nothing
      {.name = "newmsg.dat is read-only",
       .arrange =
           [](const ScratchDir& d) {
             // The content is written before the mode is changed, since an ordinary user could no
             // longer write the file afterwards.
             d.write("newmsg.dat", "old content");
             fs::permissions(d / "newmsg.dat", fs::perms::owner_read | fs::perms::group_read |
                                                   fs::perms::others_read);
           },
       .options = with(&RunOptions::as_nobody, true),
       .status = 75,
       .output = report_line("Path/File access error", "1100:0020"),
       .newmsg = "old content",
       .needs_other_user = true},
      {.name = "msg.dat is read-only",
       .arrange =
           [](const ScratchDir& d) {
             // Mode 0444 on the input must not matter: the run converts it and exits with 0.
             fs::permissions(d / "msg.dat", fs::perms::owner_read | fs::perms::group_read |
                                                fs::perms::others_read);
           },
       .options = with(&RunOptions::as_nobody, true),
       .status = 0,
       .output = console_text(input),
       .newmsg = converted(input),
       .needs_other_user = true},
      // No write bit at all is the read-only attribute, which binds root too.
      {.name = "newmsg.dat is read-only, whoever runs",
       .arrange =
           [](const ScratchDir& d) {
             // Mode 0400 with the run under the test's own user. Root would pass the kernel's
             // permission check here, yet the expected answer is still 75 with the old content
             // kept.
             d.write("newmsg.dat", "old content");
             fs::permissions(d / "newmsg.dat", fs::perms::owner_read);
           },
       .status = 75,
       .output = report_line("Path/File access error", "1100:0020"),
       .newmsg = "old content"},
      {.name = "msg.dat is read-only, whoever runs",
       .arrange =
           [](const ScratchDir& d) { fs::permissions(d / "msg.dat", fs::perms::owner_read); },
       .status = 0,
       .output = console_text(input),
       .newmsg = converted(input)},
  };
  for (const FailureCase& c : cases) check_failure(c, input);
}

// A file that some user may write is left to the system's own answer, which
// for root is yes.
TEST(Failures, RootWritesAFileThatSomeUserMayWrite) {
  if (!running_as_root()) GTEST_SKIP() << "only root may write a file without its owner's bit";
  const std::string input = text(3000);
  // 0420 lets only the group write and 0442 only others. Together with the 0400 row above, they
  // mark the border: one write bit anywhere is enough for root to get through.
  for (const mode_t mode : {mode_t{0420}, mode_t{0442}}) {
    SCOPED_TRACE(mode == 0420 ? "newmsg.dat writable by its group only"
                              : "newmsg.dat writable by others only");
    check_failure({.name = "newmsg.dat writable by some user, not its owner",
                   .arrange =
                       [mode](const ScratchDir& d) {
                         d.write("newmsg.dat", "old content");
                         // A failed ASSERT leaves only this lambda; it is recorded as a failure,
                         // but the run still takes place.
                         ASSERT_EQ(::chmod((d / "newmsg.dat").c_str(), mode), 0);
                       },
                   .status = 0,
                   .output = console_text(input),
                   .newmsg = converted(input)},
                  input);
  }
}

// A limit of four leaves one handle beside the three standard ones. msg.dat takes it, so opening
// newmsg.dat is what fails, with 67 at 1100:0020. A limit of five leaves exactly one for
// newmsg.dat.
TEST(Failures, NoFreeFileHandle) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime opens files of its own at start, so a limit of four "
                  "handles ends it before the program runs";
#endif
  const std::string input = text(3000);
  const FailureCase cases[] = {
      {.name = "no free handle for newmsg.dat",
       .arrange = [](const ScratchDir&) {},
       .options = with(&RunOptions::max_open_files, 4L),
       .status = 67,
       .output = report_line("Too many files", "1100:0020"),
       .newmsg = std::nullopt},
      {.name = "no free handle for an existing newmsg.dat",
       .arrange = [](const ScratchDir& d) { d.write("newmsg.dat", "old"); },
       .options = with(&RunOptions::max_open_files, 4L),
       .status = 67,
       .output = report_line("Too many files", "1100:0020"),
       .newmsg = "old"},
      // The kernel's open needs one free handle whatever the name's way: so
      // does the walk's.
      {.name = "newmsg.dat -> sub/out, with one handle free for it",
       .arrange =
           [](const ScratchDir& d) {
             // The link's target does not exist yet; the run has to create it through the link. A
             // directory handle still held at that moment would exceed the limit of five.
             fs::create_directory(d / "sub");
             fs::create_symlink("sub/out", d / "newmsg.dat");
           },
       .options = with(&RunOptions::max_open_files, 5L),
       .status = 0,
       .output = console_text(input),
       .newmsg = converted(input)},
      {.name = "msg.dat -> sub/in, with one handle free for both",
       .arrange =
           [](const ScratchDir& d) {
             fs::create_directory(d / "sub");
             // The input moves behind a link. The report must still name the second opening, which
             // shows that following the link left no extra handle needed for the first.
             fs::rename(d / "msg.dat", d / "sub/in");
             fs::create_symlink("sub/in", d / "msg.dat");
           },
       .options = with(&RunOptions::max_open_files, 4L),
       .status = 67,
       .output = report_line("Too many files", "1100:0020"),
       .newmsg = std::nullopt},
  };
  for (const FailureCase& c : cases) check_failure(c, input);
}

// The same from the root, through a sticky directory where the way's
// directories are the caller's own.
TEST(Failures, NoSecondHandleOnAWayFromTheRoot) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime opens files of its own at start";
#endif
  XMSG_SKIP_UNDER_EMULATOR("links by absolute path lead into the emulator's prefix");
  const std::string input = text(3000);
  check_failure({.name = "newmsg.dat -> /.../sub/out, with one handle free for it",
                 .arrange =
                     [](const ScratchDir& d) {
                       fs::create_directory(d / "sub");
                       fs::create_symlink(d / "sub/out", d / "newmsg.dat");
                     },
                 .options = with(&RunOptions::max_open_files, 5L),
                 .status = 0,
                 .output = console_text(input),
                 .newmsg = converted(input)},
                input);
}

// A small tmpfs holding newmsg.dat; msg.dat stays outside it.
class FullDisk : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the body may take the mount for granted.
  void SetUp() override {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Set only once the mount has succeeded, because TearDown runs after a skipped SetUp too.
    mounted = true;
  }
  void TearDown() override {
    // Detaching removes the mount from the tree even if something still uses it, and happens
    // before the ScratchDir members are destroyed.
    if (mounted) ::umount2(disk.path().c_str(), MNT_DETACH);
  }

  // Lies off the small tmpfs, so the input takes none of its 64 KiB.
  ScratchDir outside;
  ScratchDir disk;
  bool mounted = false;
};

TEST_F(FullDisk, KeepsWhatFittedAndReports61) {
  // The input comes to 329,272 bytes, about five times the 65,536 the tmpfs can hold.
  const std::string input = text(300000);
  outside.write("msg.dat", input);
  // Relative, as an emulator's prefix would take an absolute one elsewhere.
  fs::create_symlink(fs::relative(outside / "msg.dat", disk.path()), disk / "msg.dat");
  const RunResult run = run_binary(disk);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 61);
  const std::string expected_end = report_line("Disk full", "1100:0090");
  // Guards the subtraction below, which would wrap round on a shorter output. Only the end is
  // compared, as what precedes the report depends on how much fitted.
  ASSERT_GT(run.output.size(), expected_end.size());
  EXPECT_BYTES(run.output.substr(run.output.size() - expected_end.size()), expected_end);
  const std::string written = disk.read("newmsg.dat");
  // The file must hold a real beginning of the conversion: not empty, not complete, and without a
  // wrong byte.
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), converted(input).size());
  EXPECT_BYTES(written, converted(input).substr(0, written.size()));
  EXPECT_BYTES(outside.read("msg.dat"), input);
}

// By default SIGXFSZ kills the process, so exited comes first. The run must then give 61, the same
// status as a full disk.
TEST(FileSizeLimit, AnswersAsAFullDiskAndDoesNotKill) {
  ScratchDir dir;
  const std::string input = text(50000);
  dir.write("msg.dat", input);
  // Only a write that starts at the limit raises SIGXFSZ: a whole number of
  // blocks. The input must stay readable: only what is written counts.
  const long limit = 20 * 512;
  const RunResult run = run_binary(dir, with(&RunOptions::max_file_size, limit));
  ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
  EXPECT_EQ(run.status, 61);
  const std::string written = dir.read("newmsg.dat");
  // With 54,880 bytes of input the output reaches the limit of 10,240, and everything up to it
  // must be kept.
  EXPECT_EQ(written.size(), static_cast<std::size_t>(limit));
  EXPECT_BYTES(written, converted(input).substr(0, written.size()));
}

// Whatever standard handles the caller left closed, no data file takes their
// place: msg.dat is never written and newmsg.dat holds only the conversion.
TEST(ClosedStandardHandles, NoFileReceivesTheConsole) {
  const std::string input = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" + text(3000);
  const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
  // An open takes the lowest free descriptor. With 1 closed, a data file could land there and
  // receive the console's text, or land on 0 or 2 in the same way.
  for (const auto& closed : closings) {
    for (const bool files_exist : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "closed " << ::testing::PrintToString(closed)
                                        << (files_exist ? ", files exist" : ", no files"));
      ScratchDir dir;
      if (files_exist) {
        dir.write("msg.dat", input);
        dir.write("newmsg.dat", "old");
      }
      const RunResult run = run_binary(dir, with(&RunOptions::closed, closed));
      ASSERT_TRUE(run.exited) << "signal " << run.signal;
      EXPECT_EQ(run.status, 0);
      // Without files the run still exits with 0 and leaves both behind, empty.
      const std::string in = files_exist ? input : "";
      EXPECT_BYTES(dir.read("msg.dat"), in);
      EXPECT_BYTES(dir.read("newmsg.dat"), converted(in));
      // The output can be captured only if descriptor 1 was open, which holds for {0} and {2}
      // alone.
      const bool console_open = std::count(closed.begin(), closed.end(), 1) == 0;
      EXPECT_BYTES(run.output, console_open ? console_text(in) : "");
    }
  }
}

// EIO on a redirected console is a failing device: reported, and the run ends.
TEST(FailingConsole, RaisesDeviceIoErrorAtTheBanner) {
  ScratchDir dir;
  const std::string input = text(3000);
  dir.write("msg.dat", input);
  // Old content makes it visible that the run emptied the file even though it ended with an error.
  dir.write("newmsg.dat", "old");
  const RunResult run = run_binary(dir, with(&RunOptions::out, Stdout::FailingDevice));
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 57);
  EXPECT_BYTES(dir.read("msg.dat"), input);
  EXPECT_BYTES(dir.read("newmsg.dat"), "");  // closing cut it; nothing was printed
}

// A tmpfs mounted read-only, holding what each case puts there first.
class ReadOnlyMedium : public ::testing::Test {
 protected:
  // Skips the test where the medium cannot be made; the caller returns then.
  void mount_with(const std::function<void(const ScratchDir&)>& fill) {
    if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    if (::mount("tmpfs", medium.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Set before the filling and the remount, so that TearDown unmounts even when the remount
    // fails.
    mounted = true;
    // Has to come before the remount, after which nothing can be written here.
    fill(medium);
    if (::mount(nullptr, medium.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      GTEST_SKIP() << "cannot make the tmpfs read-only: " << std::strerror(errno);
    }
  }
  void TearDown() override {
    if (mounted) ::umount2(medium.path().c_str(), MNT_DETACH);
  }

  ScratchDir medium;
  bool mounted = false;
};

// A read-only medium gives 70, where permission bits in the earlier tests give 75. The address
// shows that msg.dat opened for reading and newmsg.dat was refused.
TEST_F(ReadOnlyMedium, OutputCannotBeWrittenThere) {
  const std::string input = text(3000);
  mount_with([&](const ScratchDir& d) {
    d.write("msg.dat", input);
    d.write("newmsg.dat", "old");
  });
  if (IsSkipped()) return;
  const RunResult run = run_binary(medium);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 70);
  EXPECT_BYTES(run.output, report_line("Permission denied", "1100:0020"));
  EXPECT_BYTES(medium.read("msg.dat"), input);
  EXPECT_BYTES(medium.read("newmsg.dat"), "old");
}

// With no msg.dat the run tries to create it, so the refusal is already reported at the first
// opening.
TEST_F(ReadOnlyMedium, NothingCanBeCreatedThere) {
  mount_with([](const ScratchDir&) {});
  if (IsSkipped()) return;
  const RunResult run = run_binary(medium);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 70);
  EXPECT_BYTES(run.output, report_line("Permission denied", "1100:0010"));
  EXPECT_FALSE(medium.exists("msg.dat"));
}

// Only the input lies on the read-only medium. newmsg.dat goes to an ordinary directory, so the
// whole run succeeds.
TEST_F(ReadOnlyMedium, InputThereIsStillConverted) {
  const std::string input = text(3000);
  mount_with([&](const ScratchDir& d) { d.write("msg.dat", input); });
  if (IsSkipped()) return;
  ScratchDir work;
  fs::create_symlink(fs::relative(medium / "msg.dat", work.path()), work / "msg.dat");
  const RunResult run = run_binary(work);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  EXPECT_BYTES(run.output, console_text(input));
  EXPECT_BYTES(work.read("newmsg.dat"), converted(input));
}

// Each allocation of a whole run fails in turn, before main and after. A run
// then either ends normally with the exact files, or reports 7 at the opening
// whose memory ran out; it never aborts.
TEST(OutOfMemory, EveryAllocationFailsInTurn) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime replaces malloc, so the failing one cannot be preloaded";
#endif
  const std::string input = text(3000);
  ScratchDir counting;
  // Kept in a directory of its own, away from the files of the runs being checked.
  const std::string count_file = (counting / "count").string();
  auto options_failing = [&](long k) {
    return with(&RunOptions::env,
                std::vector<std::string>{std::string("LD_PRELOAD=") + XMSG_ALLOCATION_SHIM,
                                         "XMSG_FAIL_ALLOCATION=" + std::to_string(k),
                                         "XMSG_ALLOCATION_COUNT=" + count_file});
  };
  {
    ScratchDir dir;
    dir.write("msg.dat", input);
    // The trial run with -1 must succeed, as its allocation count sets the range of the loop
    // below.
    ASSERT_EQ(run_binary(dir, options_failing(-1)).status, 0);
  }
  const long total = std::stol(read_file(count_file));
  // A count of zero would leave the loop empty and prove nothing.
  ASSERT_GT(total, 0);
  int reported = 0;
  for (long k = 0; k < total; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
    ScratchDir dir;
    dir.write("msg.dat", input);
    const RunResult run = run_binary(dir, options_failing(k));
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_BYTES(dir.read("msg.dat"), input);
    // A failed allocation may be absorbed, but then the result must be complete: no status 0 with
    // damaged output.
    if (run.status == 0) {
      EXPECT_BYTES(run.output, console_text(input));
      EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
      continue;
    }
    ++reported;
    ASSERT_EQ(run.status, 7);
    const std::string at_input = report_line("Out of memory", "1100:0010");
    const std::string at_output = report_line("Out of memory", "1100:0020");
    EXPECT_TRUE(run.output == at_input || run.output == at_output) << hex_dump(run.output);
  }
  // If every run ended normally, the failures would not have reached the openings at all.
  EXPECT_GT(reported, 0) << "no allocation of the opening was met";
}

// With the address space limited to just above what the program needs, the
// heap has little or nothing to give: every run ends normally or with the
// exact report at the opening that ran out, and none aborts. Only a limit
// that the loader cannot map the program in (status 127) is out of reach.
TEST(OutOfMemory, AddressSpaceNearlyGone) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime reserves far more address space than any limit here";
#endif
  XMSG_SKIP_UNDER_EMULATOR("an address-space limit falls on the emulator itself");
  const std::string input = text(20000);
  // Returns a value, so only EXPECT can be used inside; ASSERT needs a function returning void.
  // The caller judges the status.
  const auto run_within = [&](long kib) {
    ScratchDir dir;
    dir.write("msg.dat", input);
    RunResult run = run_binary(dir, with(&RunOptions::max_memory, kib * 1024));
    if (run.exited && run.status == 0) {
      EXPECT_BYTES(dir.read("newmsg.dat"), converted(input)) << kib << " KiB";
    }
    return run;
  };
  const auto normal = [&](long kib) {
    const RunResult run = run_within(kib);
    return run.exited && run.status == 0;
  };
  long low = 1024;  // the loader cannot map the program in this
  long high = 256 * 1024;
  // The search below needs one limit that fails and one that works; these two lines establish both
  // ends.
  ASSERT_FALSE(normal(low));
  ASSERT_TRUE(normal(high));
  while (high - low > 4) {
    // Rounds down to a multiple of 4 KiB while staying strictly between the ends: 1024 and 1036
    // give 1030, then 1028. The loop stops with high as the least working limit found, 4 KiB above
    // a failing one.
    const long middle = (low + high) / 2 / 4 * 4;
    (normal(middle) ? high : low) = middle;
  }
  // Starts a little above that limit and goes down 8 KiB at a time, through the range where memory
  // runs out at different points.
  for (long kib = high + 256; kib > 1024; kib -= 8) {
    SCOPED_TRACE(::testing::Message() << kib << " KiB, least for a normal run " << high);
    const RunResult run = run_within(kib);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    // Has to precede the check for 7, which would take the loader's status for a failure of the
    // program.
    if (run.status == 127) break;  // the loader gave up before the program ran
    if (run.status == 0) {
      EXPECT_BYTES(run.output, console_text(input));
      continue;
    }
    ASSERT_EQ(run.status, 7);
    const std::string at_input = report_line("Out of memory", "1100:0010");
    const std::string at_output = report_line("Out of memory", "1100:0020");
    EXPECT_TRUE(run.output == at_input || run.output == at_output) << hex_dump(run.output);
  }
}

// Unlike the failing device above, a full device or a pipe without a reader must go unnoticed.
// Writing to such a pipe raises SIGPIPE, which kills by default, so the run must also be seen to
// exit by itself.
TEST(ClosedConsole, TheRunStillCompletes) {
  for (const Stdout out : {Stdout::DevFull, Stdout::ClosedPipe}) {
    SCOPED_TRACE(static_cast<int>(out));
    ScratchDir dir;
    const std::string input = text(5000);
    dir.write("msg.dat", input);
    const RunResult run = run_binary(dir, with(&RunOptions::out, out));
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  }
}

}  // namespace
}  // namespace xmsg::testing
