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

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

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

}  // namespace
}  // namespace xmsg::testing
