// The real program in a directory where others may plant names: whatever
// another user puts in the gap between the program's look at newmsg.dat and
// its open gets none of the caller's bytes. The gap is held open by a
// preloaded shim, so that each case meets it every time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "child_process.h"
#include "gap_run.h"
#include "privileges.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// Converted, it must reach no one else.
std::string secret_bytes() {
  return "SECRET" + random_like(3000);
}

// What another user leaves in the gap, and what it may see afterwards.
class Planted {
 public:
  virtual ~Planted() = default;
  virtual void plant(const fs::path& name) = 0;
  // Nothing of the caller's reached it.
  virtual void expect_untouched(const fs::path& name) = 0;
};

class OthersFile : public Planted {
 public:
  void plant(const fs::path& name) override {
    write_file(name.string() + ".new", "theirs");
    ASSERT_EQ(::chown((name.string() + ".new").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((name.string() + ".new").c_str(), 0666), 0);
    fs::rename(name.string() + ".new", name);
  }
  void expect_untouched(const fs::path& name) override { EXPECT_BYTES(read_file(name), "theirs"); }
};

class OthersFifo : public Planted {
 public:
  ~OthersFifo() override {
    if (reader_ >= 0) ::close(reader_);
  }
  void plant(const fs::path& name) override {
    fs::remove(name);
    ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);
    ASSERT_EQ(::chown(name.c_str(), kNobody, kNobody), 0);
    reader_ = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
  }
  void expect_untouched(const fs::path&) override {
    char byte = 0;
    EXPECT_LE(::read(reader_, &byte, 1), 0) << "bytes reached another user's FIFO";
  }

 private:
  int reader_ = -1;
};

struct GapCase {
  const char* name;
  const char* held;  // which open the shim holds: "open" or "create"
  bool exists_before;
  std::function<std::unique_ptr<Planted>()> planted;
};

const GapCase kGaps[] = {
    {"another user's file, where the look found none", "open", false,
     [] { return std::make_unique<OthersFile>(); }},
    {"another user's FIFO with a reader, where the look found none", "open", false,
     [] { return std::make_unique<OthersFifo>(); }},
    {"another user's file, before the create", "create", false,
     [] { return std::make_unique<OthersFile>(); }},
    {"another user's FIFO with a reader, before the create", "create", false,
     [] { return std::make_unique<OthersFifo>(); }},
    {"another user's file, over the caller's own", "open", true,
     [] { return std::make_unique<OthersFile>(); }},
};

TEST(SharedDirectory, NothingPlantedInTheGapIsWritten) {
  if (!running_as_root()) GTEST_SKIP() << "giving a file to another user needs root";
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime must come first, so the shim cannot be preloaded";
#endif
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  const std::string secret = secret_bytes();
  for (const GapCase& c : kGaps) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    dir.write("msg.dat", secret);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0600), 0);
    if (c.exists_before) dir.write("newmsg.dat", "mine");
    const std::unique_ptr<Planted> planted = c.planted();
    RunResult run;
    ASSERT_TRUE(run_with_gap(
        dir, {"XMSG_GAP_NAME=newmsg.dat", std::string("XMSG_GAP_WHEN=") + c.held},
        [&] { planted->plant(dir / "newmsg.dat"); }, run))
        << "the program never made that open";
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 75);
    EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0020"));
    planted->expect_untouched(dir / "newmsg.dat");
    EXPECT_BYTES(dir.read("msg.dat"), secret);
  }
}

// The caller's own file, renamed over newmsg.dat between the look and the
// open, is no planted one: the run writes it.
TEST(SharedDirectory, AFileItsOwnerSwapsInIsWritten) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime must come first, so the shim cannot be preloaded";
#endif
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  const std::string input = secret_bytes();
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  dir.write("msg.dat", input);
  dir.write("newmsg.dat", "mine");
  RunResult run;
  ASSERT_TRUE(run_with_gap(
      dir, {"XMSG_GAP_NAME=newmsg.dat", "XMSG_GAP_WHEN=open"},
      [&] {
        dir.write("replacement", "mine too");
        fs::rename(dir / "replacement", dir / "newmsg.dat");
      },
      run));
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_BYTES(run.output, console_text(input));
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
}

// A sticky directory that only its group may write is shared among that
// group: a member's newmsg.dat there is refused as planted, and so is a
// member's link there to a file of theirs elsewhere.
TEST(SharedDirectory, AStickyGroupDirectoryIsShared) {
  if (!running_as_root()) GTEST_SKIP() << "giving a file to another user needs root";
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a member's link to their own file" : "a member's file");
    const std::string secret = secret_bytes();
    ScratchDir dir;
    ScratchDir theirs;
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit);
    ASSERT_EQ(::chown(dir.path().c_str(), 0, kNobody), 0);
    dir.write("msg.dat", secret);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0600), 0);
    OthersFile planted;
    const fs::path file = as_link ? theirs / "loot" : dir / "newmsg.dat";
    planted.plant(file);
    if (as_link) {
      fs::create_symlink(file, dir / "newmsg.dat");
      ASSERT_EQ(::lchown((dir / "newmsg.dat").c_str(), kNobody, kNobody), 0);
    }
    const RunResult run = run_binary(dir);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 75);
    EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0020"));
    planted.expect_untouched(file);
  }
}

// In a setgid sticky directory of its group, a member's msg.dat that links
// to root's secret is not followed: newmsg.dat takes the directory's group,
// and the member would read what only root may. Root's own link is followed.
TEST(SharedDirectory, AMembersLinkAsInputIsNotFollowed) {
  if (!running_as_root()) GTEST_SKIP() << "giving a link to another user needs root";
  for (const uid_t link_owner : {kNobody, uid_t{0}}) {
    SCOPED_TRACE(link_owner == 0 ? "root's own link" : "a member's link");
    const std::string secret = secret_bytes();
    ScratchDir dir;
    ScratchDir roots;
    roots.write("secret", secret);
    ASSERT_EQ(::chmod((roots / "secret").c_str(), 0640), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 03770), 0);
    fs::create_symlink(fs::relative(roots / "secret", dir.path()), dir / "msg.dat");
    ASSERT_EQ(::lchown((dir / "msg.dat").c_str(), link_owner, kNobody), 0);
    const RunResult run = run_binary(dir);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    if (link_owner == 0) {
      EXPECT_EQ(run.status, 0);
      EXPECT_BYTES(run.output, console_text(secret));
      EXPECT_BYTES(dir.read("newmsg.dat"), converted(secret));
    } else {
      EXPECT_EQ(run.status, 75);
      EXPECT_BYTES(run.output, report_line("Path/File access error", "1100:0010"));
      EXPECT_FALSE(dir.exists("newmsg.dat"));
    }
    EXPECT_BYTES(roots.read("secret"), secret);
  }
}

// With no second handle free, the walk opens a directory's way whole only
// where no one else could have swapped a directory on it: through another
// user's directory in a shared one, it answers as having no handle.
TEST(SharedDirectory, AWayThroughAnotherUsersDirectoryIsNotOpenedWhole) {
  if (!running_as_root()) GTEST_SKIP() << "giving a directory to another user needs root";
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime opens files of its own at start";
#endif
  for (const uid_t owner : {kNobody, uid_t{0}}) {
    SCOPED_TRACE(owner == 0 ? "the caller's own directory" : "another user's directory");
    const std::string input = secret_bytes();
    ScratchDir dir;
    ScratchDir shared;
    fs::permissions(shared.path(), fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory(shared / "d");
    fs::permissions(shared / "d", fs::perms::all);
    ASSERT_EQ(::chown((shared / "d").c_str(), owner, owner), 0);
    dir.write("msg.dat", input);
    fs::create_symlink(fs::relative(shared / "d/out", dir.path()), dir / "newmsg.dat");
    RunOptions options;
    options.max_open_files = 5;
    const RunResult run = run_binary(dir, options);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    if (owner == 0) {
      EXPECT_EQ(run.status, 0);
      EXPECT_BYTES(run.output, console_text(input));
      EXPECT_BYTES(shared.read("d/out"), converted(input));
    } else {
      EXPECT_EQ(run.status, 67);
      EXPECT_BYTES(run.output, report_line("Too many files", "1100:0020"));
      EXPECT_FALSE(shared.exists("d/out"));
    }
  }
}

}  // namespace
}  // namespace xmsg::testing
