// Opening the two files where they are not what they seem: one file under
// two names, FIFOs, and links that someone else planted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "program_runner.h"
#include "program_start.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// These links name root's files by absolute paths, which qemu-user's -L
// prefix takes to the target's own root when the program opens them.
constexpr const char* kAbsoluteLinks = "links by absolute path lead into the emulator's prefix";

std::string random_like(std::size_t n) {
  std::string s;
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s += static_cast<char>(x >> 24);
  }
  return s;
}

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

// A directory where links are planted: its mode, its owner, the link's owner.
struct PlantedLinkCase {
  const char* name;
  fs::perms mode;
  uid_t directory_owner;
  uid_t link_owner;
  bool followed;
};

constexpr fs::perms kShared = fs::perms::all | fs::perms::sticky_bit;  // as /tmp

const PlantedLinkCase kPlantedLinks[] = {
    {"another user's link in a shared directory", kShared, 0, kNobody, false},
    {"the caller's own link in a shared directory", kShared, 0, 0, true},
    {"the directory owner's link in a shared directory", kShared, kNobody, kNobody, true},
    {"another user's link where no one else may clean", fs::perms::all, 0, kNobody, true},
};

// Root runs in the directory; the link points into a directory of root's.
class PlantedLink : public ::testing::TestWithParam<PlantedLinkCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    XMSG_SKIP_UNDER_EMULATOR(kAbsoluteLinks);
  }
  static void plant(const ScratchDir& dir, const std::string& name, const fs::path& target) {
    fs::permissions(dir.path(), GetParam().mode);
    ASSERT_EQ(::chown(dir.path().c_str(), GetParam().directory_owner, 0), 0);
    fs::create_symlink(target, dir / name);
    ASSERT_EQ(::lchown((dir / name).c_str(), GetParam().link_owner, 0), 0);
  }

  ScratchDir roots;
};

TEST_P(PlantedLink, OutputIsFollowedOnlyByTheRule) {
  ScratchDir shared;
  const std::string input = random_like(3000);
  shared.write("msg.dat", input);
  roots.write("precious", "root's data");
  plant(shared, "newmsg.dat", roots / "precious");
  const RunResult run = run_binary(shared);
  expect_ran(run);
  if (GetParam().followed) {
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(roots.read("precious"), converted(input));
  } else {
    EXPECT_EQ(run.status, 75);
    EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0020"));
    EXPECT_BYTES(roots.read("precious"), "root's data");
  }
}

// A link to a missing file would create it; one to an existing file would
// copy it into a newmsg.dat that its planter may read.
TEST_P(PlantedLink, InputIsFollowedOnlyByTheRule) {
  for (const bool target_exists : {false, true}) {
    SCOPED_TRACE(target_exists ? "to root's file" : "to a missing file of root's");
    ScratchDir shared;
    const std::string secret = random_like(3000);
    fs::remove(roots / "target");
    if (target_exists) roots.write("target", secret);
    plant(shared, "msg.dat", roots / "target");
    const RunResult run = run_binary(shared);
    expect_ran(run);
    if (GetParam().followed) {
      EXPECT_EQ(run.status, 0);
      EXPECT_BYTES(shared.read("newmsg.dat"), converted(target_exists ? secret : ""));
    } else {
      EXPECT_EQ(run.status, 75);
      EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0010"));
      EXPECT_FALSE(shared.exists("newmsg.dat"));
      EXPECT_EQ(roots.exists("target"), target_exists);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink, ::testing::ValuesIn(kPlantedLinks));

// A private directory, a shared one beside it and one of root's, for chains
// of links that pass through the shared one.
class LinkChain : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    XMSG_SKIP_UNDER_EMULATOR(kAbsoluteLinks);
    fs::permissions(shared.path(), kShared);
  }
  // A link in the shared directory, owned by `owner`.
  void plant(const std::string& name, const fs::path& target, uid_t owner) const {
    fs::create_symlink(target, shared / name);
    ASSERT_EQ(::lchown((shared / name).c_str(), owner, 0), 0);
  }
  // `name` in `here`, root's own link, leads through one planted in the
  // shared directory to root's file `target`: the planted link names the
  // file, or root's directory that holds it.
  template <typename Case>
  void chain(const ScratchDir& here, const std::string& name, const std::string& target,
             const Case& c) const {
    const std::string planted = name + (c.through_dir ? "-dir" : "-file");
    fs::remove(shared / planted);
    if (c.through_dir) {
      plant(planted, roots.path(), c.owner);
      fs::create_symlink(shared / planted / target, here / name);
    } else {
      plant(planted, roots / target, c.owner);
      fs::create_symlink(shared / planted, here / name);
    }
  }

  ScratchDir run;
  ScratchDir shared;
  ScratchDir roots;
};

struct ChainCase {
  const char* name;
  uid_t owner;       // of the link in the shared directory
  bool through_dir;  // that link names root's directory, not the file
  bool followed;
};

const ChainCase kChains[] = {
    {"another user's link on the way", kNobody, false, false},
    {"another user's linked directory on the way", kNobody, true, false},
    {"the caller's own link on the way", 0, false, true},
    {"the caller's own linked directory on the way", 0, true, true},
};

// The run's own link (root's, in a private directory) leads through a link
// in the shared directory: that one is judged too.
TEST_F(LinkChain, OutputIsJudgedAtEveryLink) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.name);
    ScratchDir here;
    const std::string input = random_like(3000);
    here.write("msg.dat", input);
    roots.write("precious", "root's data");
    chain(here, "newmsg.dat", "precious", c);
    const RunResult run_result = run_binary(here);
    expect_ran(run_result);
    if (c.followed) {
      EXPECT_EQ(run_result.status, 0);
      EXPECT_BYTES(roots.read("precious"), converted(input));
    } else {
      EXPECT_EQ(run_result.status, 75);
      EXPECT_BYTES(run_result.output, report_line("Path/File access error", "1100:0020"));
      EXPECT_BYTES(roots.read("precious"), "root's data");
    }
  }
}

// Followed, such a chain would copy a file that only root may read into a
// newmsg.dat that others may read.
TEST_F(LinkChain, InputIsJudgedAtEveryLink) {
  for (const ChainCase& c : kChains) {
    SCOPED_TRACE(c.name);
    ScratchDir here;
    const std::string secret = random_like(3000);
    roots.write("secret", secret);
    ASSERT_EQ(::chmod((roots / "secret").c_str(), 0600), 0);
    chain(here, "msg.dat", "secret", c);
    const RunResult run_result = run_binary(here);
    expect_ran(run_result);
    if (c.followed) {
      EXPECT_EQ(run_result.status, 0);
      EXPECT_BYTES(here.read("newmsg.dat"), converted(secret));
    } else {
      EXPECT_EQ(run_result.status, 75);
      EXPECT_BYTES(run_result.output, report_line("Path/File access error", "1100:0010"));
      EXPECT_FALSE(here.exists("newmsg.dat"));
    }
  }
}

// More links than Linux follows on one walk: refused, not followed for ever.
TEST_F(LinkChain, ALoopOfLinksEndsTheWalk) {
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
};

// Root's data must not go into a file that its planter can read.
TEST(PlantedOutput, IsWrittenOnlyByTheRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const PlantedFileCase& c : kPlantedFiles) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string secret = random_like(3000);
    dir.write("msg.dat", secret);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0600), 0);
    fs::permissions(dir.path(), c.mode);
    ASSERT_EQ(::chown(dir.path().c_str(), c.directory_owner, 0), 0);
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
