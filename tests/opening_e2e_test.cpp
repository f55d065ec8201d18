// Opening the two files where they are not what they seem: one file under
// two names, FIFOs, and links that someone else planted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "child_process.h"
#include "privileges.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// These links name root's files by absolute paths, which qemu-user's -L
// prefix takes to the target's own root when the program opens them.
constexpr const char* kAbsoluteLinks = "links by absolute path lead into the emulator's prefix";

void expect_ran(const RunResult& run) {
  ASSERT_FALSE(run.timed_out) << "the program hung";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
}

struct TwoNamesCase {
  const char* name;
  const char* holder;  // the name the data is written under
  std::function<void(const ScratchDir&)> link;
};

// Whatever way two names reach one file, opening the output there is
// refused before anything is cut or written, and the input survives whole.
TEST(OneFileUnderTwoNames, IsRefusedAsAlreadyOpen) {
  const std::string input = random_like(5000);
  const TwoNamesCase cases[] = {
      {"hard link", "msg.dat",
       [](const ScratchDir& d) { fs::create_hard_link(d / "msg.dat", d / "newmsg.dat"); }},
      {"newmsg.dat links to msg.dat", "msg.dat",
       [](const ScratchDir& d) { fs::create_symlink("msg.dat", d / "newmsg.dat"); }},
      {"msg.dat links to newmsg.dat", "newmsg.dat",
       [](const ScratchDir& d) { fs::create_symlink("newmsg.dat", d / "msg.dat"); }},
      {"through a linked directory", "real/data",
       [](const ScratchDir& d) {
         fs::create_directory_symlink("real", d / "alias");
         fs::create_symlink("real/data", d / "msg.dat");
         fs::create_symlink("alias/data", d / "newmsg.dat");
       }},
  };
  for (const TwoNamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir / "real");
    dir.write(c.holder, input);
    c.link(dir);
    const RunResult run = run_binary(dir);
    expect_ran(run);
    EXPECT_EQ(run.status, 55);
    EXPECT_BYTES(run.output, report_line("File already open", "1100:0020"));
    EXPECT_BYTES(dir.read(c.holder), input);
  }
}

TEST(Fifo, AnOutputThatNoOneReadsIsRefusedAtOnce) {
  ScratchDir dir;
  const std::string input = random_like(3000);
  dir.write("msg.dat", input);
  ASSERT_EQ(::mkfifo((dir / "newmsg.dat").c_str(), 0600), 0);
  RunOptions options;
  options.time_limit = 10s;
  const RunResult run = run_binary(dir, options);
  expect_ran(run);
  EXPECT_EQ(run.status, 75);
  EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0020"));
  EXPECT_BYTES(dir.read("msg.dat"), input);
}

TEST(Fifo, AnInputFifoCannotBePositioned) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "msg.dat").c_str(), 0600), 0);
  RunOptions options;
  options.time_limit = 10s;
  const RunResult run = run_binary(dir, options);
  expect_ran(run);
  EXPECT_EQ(run.status, 63);
  EXPECT_BYTES(run.output, "converting\r\n" + report_line("Bad record number", "1100:0060"));
  EXPECT_BYTES(dir.read("newmsg.dat"), "");
}

// What a reader of newmsg.dat holds after the run, from the test's own handle.
std::string everything_in(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

struct UncutCase {
  const char* name;
  // Makes newmsg.dat a file that cannot be cut, with the test's handle on it
  // given to the program as handle 3 where it needs one.
  std::function<int(const ScratchDir&)> make;
  bool through_proc;
  std::string left;  // what the test's handle reads afterwards
};

// A file that refuses the first cut gets none of the output, at closing
// neither: a block written over its start would leave its old content
// behind the new bytes, under a report that says the run failed.
TEST(RefusedCut, LeavesTheFileUnwritten) {
  const std::string old = random_like(2000);
  const UncutCase cases[] = {
      {"a FIFO with a reader",
       [](const ScratchDir& d) {
         EXPECT_EQ(::mkfifo((d / "newmsg.dat").c_str(), 0600), 0);
         return ::open((d / "newmsg.dat").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       false, ""},
      {"a memfd sealed against shrinking",
       [&](const ScratchDir& d) {
         const int fd = ::memfd_create("xmsg-sealed", MFD_CLOEXEC | MFD_ALLOW_SEALING);
         EXPECT_EQ(::write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
         EXPECT_EQ(::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
         EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
         fs::create_symlink("/proc/self/fd/3", d / "newmsg.dat");
         return fd;
       },
       true, old},
  };
  const std::string input = random_like(900);
  for (const UncutCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.through_proc && under_emulator()) continue;  // the emulator's /proc/self is its own
    ScratchDir dir;
    dir.write("msg.dat", input);
    const int held = c.make(dir);
    ASSERT_GE(held, 0);
    RunOptions options;
    options.time_limit = 10s;
    if (c.through_proc) options.inherited = {{held, 3}};
    const RunResult run = run_binary(dir, options);
    expect_ran(run);
    EXPECT_EQ(run.status, 75);
    EXPECT_BYTES(run.output, console_text(input.substr(0, 1)) +
                                 report_line("Path/File access error", "1100:0090"));
    EXPECT_BYTES(everything_in(held), c.left);
    ::close(held);
  }
}

constexpr fs::perms kShared = fs::perms::all | fs::perms::sticky_bit;  // as /tmp

// Where the judged link lies on the way from the run's name to root's file.
enum class Way {
  Planted,           // the name itself, in the run's directory
  ChainedFile,       // in a shared directory, reached by the run's own link; names the file
  ChainedDirectory,  // the same, naming root's directory that holds the file
};

struct LinkCase {
  const char* name;
  Way way;
  fs::perms mode;  // of the directory that holds the judged link
  uid_t directory_owner;
  uid_t link_owner;
  bool followed;
};

const LinkCase kLinks[] = {
    {"another user's link in a shared directory", Way::Planted, kShared, 0, kNobody, false},
    {"the caller's own link in a shared directory", Way::Planted, kShared, 0, 0, true},
    {"the directory owner's link in a shared directory", Way::Planted, kShared, kNobody, kNobody,
     true},
    {"another user's link where no one else may clean", Way::Planted, fs::perms::all, 0, kNobody,
     true},
    {"another user's link on the way", Way::ChainedFile, kShared, 0, kNobody, false},
    {"another user's linked directory on the way", Way::ChainedDirectory, kShared, 0, kNobody,
     false},
    {"the caller's own link on the way", Way::ChainedFile, kShared, 0, 0, true},
    {"the caller's own linked directory on the way", Way::ChainedDirectory, kShared, 0, 0, true},
};

// Makes `name` in `run` lead to `roots`/target through the case's judged link.
void lay_the_way(const LinkCase& c, const ScratchDir& run, const ScratchDir& shared,
                 const ScratchDir& roots, const std::string& name) {
  const ScratchDir& holder = c.way == Way::Planted ? run : shared;
  fs::permissions(holder.path(), c.mode);
  ASSERT_EQ(::chown(holder.path().c_str(), c.directory_owner, 0), 0);
  const fs::path judged = holder / (c.way == Way::Planted ? name : name + "-judged");
  fs::create_symlink(c.way == Way::ChainedDirectory ? roots.path() : roots / "target", judged);
  ASSERT_EQ(::lchown(judged.c_str(), c.link_owner, 0), 0);
  if (c.way == Way::ChainedFile) fs::create_symlink(judged, run / name);
  if (c.way == Way::ChainedDirectory) fs::create_symlink(judged / "target", run / name);
}

// Followed by the rule's leave, a link of another user's would have root's
// run write into a file of the planter's choice, or copy a file that only
// root may read (or one the run creates) into a newmsg.dat others may read.
TEST(LinksOnTheWay, AreFollowedOnlyByTheRule) {
  if (!running_as_root()) GTEST_SKIP() << "giving a link to another user needs root";
  XMSG_SKIP_UNDER_EMULATOR(kAbsoluteLinks);
  struct Name {
    const char* name;
    bool target_exists;
  };
  const Name names[] = {{"newmsg.dat", true}, {"msg.dat", true}, {"msg.dat", false}};
  for (const LinkCase& c : kLinks) {
    for (const Name& n : names) {
      SCOPED_TRACE(std::string(c.name) + ", " + n.name + (n.target_exists ? "" : " to nothing"));
      const bool output = n.name == std::string("newmsg.dat");
      ScratchDir run;
      ScratchDir shared;
      ScratchDir roots;
      const std::string data = random_like(3000);
      if (output) {
        run.write("msg.dat", data);
        roots.write("target", "root's data");
      } else if (n.target_exists) {
        roots.write("target", data);
        ASSERT_EQ(::chmod((roots / "target").c_str(), 0600), 0);
      }
      lay_the_way(c, run, shared, roots, n.name);
      const RunResult result = run_binary(run);
      expect_ran(result);
      if (c.followed) {
        EXPECT_EQ(result.status, 0);
        EXPECT_BYTES(output ? roots.read("target") : run.read("newmsg.dat"),
                     converted(n.target_exists ? data : ""));
        continue;
      }
      EXPECT_EQ(result.status, 75);
      EXPECT_BYTES(result.output,
                   report_line("Path/File access error", output ? "1100:0020" : "1100:0010"));
      if (output) {
        EXPECT_BYTES(roots.read("target"), "root's data");
      } else {
        EXPECT_FALSE(run.exists("newmsg.dat"));
        EXPECT_EQ(roots.exists("target"), n.target_exists);
      }
    }
  }
}

// More links than Linux follows on one walk: refused, not followed for ever.
TEST(LinksOnTheWay, ALoopEndsTheWalk) {
  ScratchDir here;
  here.write("msg.dat", "abc");
  fs::create_symlink("loop-b", here / "loop-a");
  fs::create_symlink("loop-a", here / "loop-b");
  fs::create_symlink("loop-a", here / "newmsg.dat");
  const RunResult run_result = run_binary(here);
  expect_ran(run_result);
  EXPECT_EQ(run_result.status, 67);
  EXPECT_BYTES(run_result.output, report_line("Too many files", "1100:0020"));
  EXPECT_BYTES(here.read("msg.dat"), "abc");
}

// A newmsg.dat that is there before the run, in a directory of a given mode
// and owner, owned by `file_owner`.
struct PlantedFileCase {
  const char* name;
  fs::perms mode;
  uid_t directory_owner;
  uid_t file_owner;
  bool fifo;
  bool written;
};

const PlantedFileCase kPlantedFiles[] = {
    {"another user's file in a shared directory", kShared, 0, kNobody, false, false},
    {"another user's FIFO, with a reader, in a shared directory", kShared, 0, kNobody, true, false},
    {"the caller's own file in a shared directory", kShared, 0, 0, false, true},
    {"the directory owner's file in a shared directory", kShared, kNobody, kNobody, false, true},
    {"another user's file where no one else may clean", fs::perms::all, 0, kNobody, false, true},
    {"another user's file in a sticky directory its group may write",
     fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit, 0, kNobody, false, false},
};

// Root's data must not go into a file that its planter can read.
TEST(PlantedOutput, IsWrittenOnlyByTheRule) {
  if (!running_as_root()) GTEST_SKIP() << "giving a file to another user needs root";
  for (const PlantedFileCase& c : kPlantedFiles) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string secret = random_like(3000);
    dir.write("msg.dat", secret);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0600), 0);
    fs::permissions(dir.path(), c.mode);
    ASSERT_EQ(::chown(dir.path().c_str(), c.directory_owner, kNobody), 0);
    int reader = -1;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo((dir / "newmsg.dat").c_str(), 0666), 0);
      reader = ::open((dir / "newmsg.dat").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    } else {
      dir.write("newmsg.dat", "theirs");
    }
    ASSERT_EQ(::chown((dir / "newmsg.dat").c_str(), c.file_owner, 0), 0);
    const RunResult run = run_binary(dir);
    expect_ran(run);
    EXPECT_BYTES(dir.read("msg.dat"), secret);
    if (c.written) {
      EXPECT_EQ(run.status, 0);
      EXPECT_BYTES(dir.read("newmsg.dat"), converted(secret));
    } else {
      EXPECT_EQ(run.status, 75);
      EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0020"));
      if (c.fifo) {
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "bytes reached another user's FIFO";
      } else {
        EXPECT_BYTES(dir.read("newmsg.dat"), "theirs");
      }
    }
    if (reader >= 0) ::close(reader);
  }
}

struct ConsoleAsOutputCase {
  const char* name;
  const char* opened;  // the name standard output is opened under
  int flags;
  bool keeps_old;  // what the shell leaves of the old newmsg.dat
  bool appends;
};

// `xmsg >newmsg.dat` and its kin: the dots would land among the converted
// bytes. Refused at the opening; the report is all the file gets.
TEST(StandardOutput, ThatIsNewmsgDatIsRefusedAsAlreadyOpen) {
  const ConsoleAsOutputCase cases[] = {
      {">newmsg.dat", "newmsg.dat", O_WRONLY | O_CREAT | O_TRUNC, false, false},
      {">>newmsg.dat", "newmsg.dat", O_WRONLY | O_CREAT | O_APPEND, true, true},
      {"1<>newmsg.dat", "newmsg.dat", O_RDWR | O_CREAT, true, false},
      {">alias, a link to newmsg.dat", "alias", O_WRONLY | O_CREAT | O_TRUNC, false, false},
  };
  const std::string old(200, 'o');
  const std::string report = report_line("File already open", "1100:0020");
  for (const ConsoleAsOutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string input = random_like(5000);
    dir.write("msg.dat", input);
    dir.write("newmsg.dat", old);
    fs::create_symlink("newmsg.dat", dir / "alias");
    RunOptions options;
    options.out = Stdout::Named;
    options.console_name = c.opened;
    options.console_flags = c.flags;
    const RunResult run = run_binary(dir, options);
    expect_ran(run);
    EXPECT_EQ(run.status, 55);
    std::string expected = report;
    if (c.appends) {
      expected = old + report;
    } else if (c.keeps_old) {
      expected = report + old.substr(report.size());
    }
    EXPECT_BYTES(dir.read("newmsg.dat"), expected);
    EXPECT_BYTES(dir.read("msg.dat"), input);
  }
}

}  // namespace
}  // namespace xmsg::testing
