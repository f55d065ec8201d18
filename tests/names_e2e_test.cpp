// How the real program resolves its two names where links are on the way,
// and what a newmsg.dat that it makes may be read by.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "bytes.h"
#include "child_process.h"
#include "gap_run.h"
#include "link_layouts.h"
#include "privileges.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

std::string contents_of(int fd) {
  std::string got;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

// A handle of the test's that has no name: a removed file or a memfd.
struct NamelessCase {
  const char* name;
  const char* linked;  // msg.dat or newmsg.dat
  std::function<int(const ScratchDir&)> make;
  const char* stray;  // the path a resolution of the link's text would create
};

int removed_file(const ScratchDir& dir) {
  const int fd = ::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ::unlink((dir / "out").c_str());
  return fd;
}

// /proc/self/fd/3 is the object open as handle 3, not a path: output goes
// into it, and nothing is made under the name its text shows.
TEST(ProcLinks, ReachTheObjectTheyName) {
  XMSG_SKIP_UNDER_EMULATOR("the emulator's own /proc/self is not the program's");
  const NamelessCase cases[] = {
      {"newmsg.dat links to a removed file held open", "newmsg.dat", removed_file, "out (deleted)"},
      {"newmsg.dat links to a memfd", "newmsg.dat",
       [](const ScratchDir&) { return ::memfd_create("xmsg-test", MFD_CLOEXEC); },
       "/memfd:xmsg-test (deleted)"},
      {"msg.dat links to a removed file held open", "msg.dat", removed_file, "out (deleted)"},
  };
  const std::string input = random_like(2500);
  for (const NamelessCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const int held = c.make(dir);
    ASSERT_GE(held, 0);
    const bool is_input = std::string(c.linked) == "msg.dat";
    if (is_input) {
      ASSERT_EQ(::pwrite(held, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
    } else {
      dir.write("msg.dat", input);
    }
    fs::create_symlink("/proc/self/fd/3", dir / c.linked);
    RunOptions options;
    options.inherited = {{held, 3}};
    const RunResult run = run_binary(dir, options);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(run.output, console_text(input));
    EXPECT_BYTES(is_input ? dir.read("newmsg.dat") : contents_of(held), converted(input));
    const fs::path stray = fs::path(c.stray).is_absolute() ? fs::path(c.stray) : dir / c.stray;
    EXPECT_FALSE(fs::exists(stray)) << stray << " was made";
    fs::remove(stray);
    ::close(held);
  }
}

struct RefusedNameCase {
  const char* name;
  std::function<void(const ScratchDir&)> arrange;
  int status;
  std::string report;
  std::optional<std::string> out;  // what `out` holds after the run; nullopt: it does not exist
};

// A link target that ends in a slash names a directory; links longer than
// the walk may follow end it.
TEST(LinkedNames, AreRefusedAsTheKernelRefusesThem) {
  const RefusedNameCase cases[] = {
      {"newmsg.dat -> out/, with no out",
       [](const ScratchDir& d) { fs::create_symlink("out/", d / "newmsg.dat"); }, 67,
       report_line("Too many files", "1100:0020"), std::nullopt},
      {"newmsg.dat -> out/, with out a file",
       [](const ScratchDir& d) {
         d.write("out", "untouched");
         fs::create_symlink("out/", d / "newmsg.dat");
       },
       76, report_line("Path not found", "1100:0020"), "untouched"},
      {"msg.dat -> out/, with out a file",
       [](const ScratchDir& d) {
         fs::remove(d / "msg.dat");
         d.write("out", "untouched");
         fs::create_symlink("out/", d / "msg.dat");
       },
       76, report_line("Path not found", "1100:0010"), "untouched"},
      {"msg.dat -> out/x, with out a file",
       [](const ScratchDir& d) {
         fs::remove(d / "msg.dat");
         d.write("out", "untouched");
         fs::create_symlink("out/x", d / "msg.dat");
       },
       76, report_line("Path not found", "1100:0010"), "untouched"},
      // Made with a slash after its last component: a directory, refused at
      // once, whatever that component leads to.
      {"msg.dat -> b/l1/, b/l1 -> ../out/., with no out",
       [](const ScratchDir& d) {
         fs::remove(d / "msg.dat");
         fs::create_directory(d / "b");
         fs::create_symlink("../out/.", d / "b/l1");
         fs::create_symlink("b/l1/", d / "msg.dat");
       },
       75, report_line("Path/File access error", "1100:0010"), std::nullopt},
      {"newmsg.dat through 41 links",
       [](const ScratchDir& d) {
         d.write("out", "untouched");
         chain_of_links(d.path(), "newmsg.dat", 41, "out");
       },
       67, report_line("Too many files", "1100:0020"), "untouched"},
      {"msg.dat through 41 links",
       [](const ScratchDir& d) {
         fs::remove(d / "msg.dat");
         d.write("out", "untouched");
         chain_of_links(d.path(), "msg.dat", 41, "out");
       },
       75, report_line("Path/File access error", "1100:0010"), "untouched"},
  };
  for (const RefusedNameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("msg.dat", random_like(2500));
    c.arrange(dir);
    const RunResult run = run_binary(dir);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, c.status);
    EXPECT_BYTES(run.output, c.report);
    if (c.out) {
      EXPECT_BYTES(dir.read("out"), *c.out);
    } else {
      EXPECT_FALSE(dir.exists("out"));
    }
  }
}

struct FollowedCase {
  const char* name;
  std::function<void(const ScratchDir&)> arrange;  // msg.dat is to lead to real/m
};

// However many links the kernel would follow, and however long their
// targets add up to, the run reads the file they lead to.
TEST(LinkedNames, AreFollowedAsFarAsTheKernelFollowsThem) {
  const FollowedCase cases[] = {
      {"through a linked directory to a one-letter name",
       [](const ScratchDir& d) {
         fs::create_directory_symlink("real", d / "d");
         fs::create_symlink("d/m", d / "msg.dat");
       }},
      {"to a name of NAME_MAX bytes",
       [](const ScratchDir& d) {
         const std::string longest(NAME_MAX, 'n');
         fs::create_hard_link(d / "real/m", d / "real" / longest);
         fs::create_symlink("real/" + longest, d / "msg.dat");
       }},
      {"through 40 links",
       [](const ScratchDir& d) { chain_of_links(d.path(), "msg.dat", 40, "real/m"); }},
      {"through three long targets, each leading into the next",
       [](const ScratchDir& d) {
         fs::create_symlink(long_way_to("l2"), d / "l1");
         fs::create_symlink(long_way_to("l3"), d / "l2");
         fs::create_symlink(long_way_to("real"), d / "l3");
         fs::create_symlink("l1/m", d / "msg.dat");
       }},
  };
  const std::string input = random_like(2500);
  for (const FollowedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir / "real");
    dir.write("real/m", input);
    c.arrange(dir);
    const RunResult run = run_binary(dir);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(run.output, console_text(input));
    EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  }
}

// A run whose directory is gone finds no path to either name, whether the
// directory went before the run or while it opens its files.
TEST(RemovedDirectory, BeforeTheRunGivesPathNotFound) {
  ScratchDir dir;
  RunOptions options;
  options.in_removed_directory = true;
  const RunResult run = run_binary(dir, options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 76);
  EXPECT_BYTES(run.output, report_line("Path not found", "1100:0010"));
}

// Its status was taken by the look at newmsg.dat, before the removal.
TEST(RemovedDirectory, BetweenTheLookAndTheOpenGivesPathNotFound) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime must come first, so the shim cannot be preloaded";
#endif
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  ScratchDir dir;
  dir.write("msg.dat", "x");
  RunResult run;
  ASSERT_TRUE(run_with_gap(
      dir, {"XMSG_GAP_NAME=newmsg.dat", "XMSG_GAP_WHEN=open"}, [&] { fs::remove_all(dir.path()); },
      run))
      << "the program never opened newmsg.dat";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 76);
  EXPECT_BYTES(run.output, report_line("Path not found", "1100:0020"));
}

// Where a name changes between the program's look at it and its open, the
// open answers for what the name holds then, and starts again from the
// access it asks for first.
TEST(ChangedInTheGap, IsAnsweredAsTheKernelWould) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime must come first, so the shim cannot be preloaded";
#endif
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  {
    SCOPED_TRACE("msg.dat -> d/, and d becomes a file before its open");
    ScratchDir dir;
    fs::create_directory(dir / "d");
    fs::create_symlink("d/", dir / "msg.dat");
    RunResult run;
    ASSERT_TRUE(run_with_gap(
        dir, {"XMSG_GAP_NAME=d", "XMSG_GAP_WHEN=open"},
        [&] {
          fs::remove(dir / "d");
          dir.write("d", "a file now");
        },
        run));
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 76);
    EXPECT_BYTES(run.output, report_line("Path not found", "1100:0010"));
    EXPECT_BYTES(dir.read("d"), "a file now");
  }
  {
    // The first open, for reading and writing, meets the directory; the
    // second, narrowed to writing, finds nothing; the file made then is
    // opened for reading and writing again.
    SCOPED_TRACE("msg.dat a directory, removed before the second open");
    ScratchDir dir;
    fs::create_directory(dir / "msg.dat");
    RunResult run;
    ASSERT_TRUE(run_with_gap(
        dir, {"XMSG_GAP_NAME=msg.dat", "XMSG_GAP_WHEN=open", "XMSG_GAP_SKIP=1"},
        [&] { fs::remove(dir / "msg.dat"); }, run));
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(run.output, console_text(""));
    EXPECT_BYTES(dir.read("msg.dat"), "");
    EXPECT_BYTES(dir.read("newmsg.dat"), "");
  }
}

struct NewFileModeCase {
  const char* name;
  std::optional<mode_t> input_mode;   // nullopt: msg.dat is missing
  std::optional<mode_t> output_mode;  // of a newmsg.dat there before the run
  mode_t umask;
  mode_t expected;
  const char* acl = nullptr;  // entries added to msg.dat's ACL, as setfacl -m takes them
};

// Adds ACL entries with the system's own tool; false where it cannot.
bool add_acl(const fs::path& file, const char* entries) {
  const std::string command = "setfacl -m '" + std::string(entries) + "' '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// A newmsg.dat that the run makes may be read by no one who may not read
// msg.dat; one that was there keeps its mode.
TEST(NewOutput, TakesTheInputsReadAndWriteBits) {
  const NewFileModeCase cases[] = {
      {"a private msg.dat", 0600, std::nullopt, 022, 0600},
      {"a msg.dat its group may read", 0640, std::nullopt, 022, 0640},
      {"an executable msg.dat", 0755, std::nullopt, 022, 0644},
      {"a msg.dat open to all, less the umask", 0666, std::nullopt, 027, 0640},
      {"a read-only msg.dat: the owner still writes the output", 0444, std::nullopt, 022, 0644},
      {"a missing msg.dat", std::nullopt, std::nullopt, 022, 0644},
      {"a newmsg.dat that is there", 0600, 0664, 022, 0664},
      {"a umask without the owner's write bit", 0644, std::nullopt, 0200, 0644},
      {"a umask that takes every bit", 0644, std::nullopt, 0777, 0200},
      // The group bits show the ACL's mask, which the named user widens.
      {"a private msg.dat that its ACL lets one user read", 0600, std::nullopt, 022, 0600,
       "u:nobody:r"},
      {"a msg.dat its group may read, and one user write", 0640, std::nullopt, 022, 0640,
       "u:nobody:rw"},
      {"a msg.dat whose ACL keeps its group and others out", 0644, std::nullopt, 0, 0600,
       "g::-,o::-,u:nobody:rw"},
  };
  for (const NewFileModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.input_mode) {
      dir.write("msg.dat", random_like(2500));
      ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), *c.input_mode), 0);
    }
    if (c.acl && !add_acl(dir / "msg.dat", c.acl)) {
      ADD_FAILURE() << "setfacl (package acl) could not add " << c.acl << " here";
      continue;
    }
    if (c.output_mode) {
      dir.write("newmsg.dat", "old");
      ASSERT_EQ(::chmod((dir / "newmsg.dat").c_str(), *c.output_mode), 0);
    }
    RunOptions options;
    options.umask = c.umask;
    const RunResult run = run_binary(dir, options);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    struct stat about {};
    ASSERT_EQ(::stat((dir / "newmsg.dat").c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, c.expected) << std::oct << (about.st_mode & 07777);
    if (!c.input_mode) {
      // The msg.dat the run made: read and write for all, less the umask.
      ASSERT_EQ(::stat((dir / "msg.dat").c_str(), &about), 0);
      EXPECT_EQ(about.st_mode & 07777, 0666 & ~c.umask) << std::oct << (about.st_mode & 07777);
    }
  }
}

// Users and groups known only by number: chown and setpriv need no names.
constexpr gid_t kTeam = 60010;
constexpr gid_t kSecret = 60011;

struct Reader {
  const char* name;
  uid_t uid;
  const char* groups;  // as setpriv --groups takes them; empty for none
};

const Reader kReaders[] = {
    {"a member of the team", 60001, "60010"},
    {"a member of the secret group", 60002, "60011"},
    {"a member of both", 60003, "60010,60011"},
    {"one in no group", 65534, ""},
};

// Whether `reader` may read `file`, by running cat as that user.
bool reads(const Reader& reader, const fs::path& file) {
  const std::string groups = *reader.groups == '\0' ? std::string("--clear-groups")
                                                    : std::string("--groups=") + reader.groups;
  const std::string command = "setpriv --reuid=" + std::to_string(reader.uid) +
                              " --regid=" + std::to_string(reader.uid) + " " + groups + " cat '" +
                              file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct ReadersCase {
  const char* name;
  mode_t directory_mode;
  gid_t directory_group;
  const char* default_acl;  // of the directory, as setfacl -d -m takes it
  mode_t input_mode;
  gid_t input_group;
  const char* input_acl;  // as setfacl -m takes it
  mode_t expected;
  gid_t expected_group;
};

bool set_acl(const char* option, const fs::path& file, const char* entries) {
  const std::string command =
      std::string("setfacl ") + option + " '" + entries + "' '" + file.string() + "'";
  return std::system(command.c_str()) == 0;
}

// No one who may not read msg.dat may read the newmsg.dat the run makes:
// whatever group the directory gives it, whoever the ACL names with less,
// whatever ACL the directory hands on. Root runs it; the readers are others.
TEST(NewOutput, IsReadByNoOneWhoCannotReadTheInput) {
  if (!running_as_root()) GTEST_SKIP() << "giving files to other users and groups needs root";
  const ReadersCase cases[] = {
      {"a setgid directory of another group", 02770, kTeam, nullptr, 0640, kSecret, nullptr, 0600,
       kTeam},
      {"a sticky setgid directory of another group", 03770, kTeam, nullptr, 0640, kSecret, nullptr,
       0600, kTeam},
      {"a setgid directory of msg.dat's group", 02770, kTeam, nullptr, 0640, kTeam, nullptr, 0640,
       kTeam},
      {"a group with less than others", 0755, 0, nullptr, 0604, kTeam, nullptr, 0600, 0},
      {"a setgid directory, msg.dat open to all", 02775, kTeam, nullptr, 0644, kSecret, nullptr,
       0644, kTeam},
      {"a user named with less than others", 0755, 0, nullptr, 0644, 0, "u:60001:-,g::-,m::r", 0600,
       0},
      {"a group named with less than others", 0755, 0, nullptr, 0644, 0, "g:60011:-", 0600, 0},
      {"a directory whose default ACL names a user", 0755, 0, "u:60001:r", 0640, 0, nullptr, 0640,
       0},
      {"a directory whose default ACL names a group", 0755, 0, "g:60011:rw", 0600, kSecret, nullptr,
       0600, 0},
  };
  {
    // The readers' check itself: one file anyone may read, one no one else.
    const ScratchDir probe;
    ASSERT_EQ(::chmod(probe.path().c_str(), 0755), 0);
    probe.write("open", "x");
    probe.write("private", "x");
    ASSERT_EQ(::chmod((probe / "open").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((probe / "private").c_str(), 0600), 0);
    ASSERT_TRUE(reads(kReaders[3], probe / "open")) << "setpriv (util-linux) cannot run cat";
    ASSERT_FALSE(reads(kReaders[3], probe / "private"));
  }
  const std::string input = random_like(2500);
  for (const ReadersCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchDir scratch;
    const fs::path& dir = scratch.path();
    ASSERT_EQ(::chown(dir.c_str(), 0, c.directory_group), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.directory_mode), 0);
    write_file(dir / "msg.dat", input);
    ASSERT_EQ(::chown((dir / "msg.dat").c_str(), 0, c.input_group), 0);
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), c.input_mode), 0);
    if (c.input_acl && !set_acl("-m", dir / "msg.dat", c.input_acl)) {
      ADD_FAILURE() << "setfacl (package acl) could not add " << c.input_acl << " here";
      continue;
    }
    // Given after msg.dat is made, which would take it too.
    if (c.default_acl && !set_acl("-d -m", dir, c.default_acl)) {
      ADD_FAILURE() << "setfacl (package acl) could not add " << c.default_acl << " here";
      continue;
    }
    RunOptions options;
    options.umask = 022;
    const RunResult run = run_binary(scratch, options);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(read_file(dir / "newmsg.dat"), converted(input));
    struct stat about {};
    ASSERT_EQ(::stat((dir / "newmsg.dat").c_str(), &about), 0);
    EXPECT_EQ(about.st_mode & 07777, c.expected) << std::oct << (about.st_mode & 07777);
    EXPECT_EQ(about.st_gid, c.expected_group);
    EXPECT_LT(::getxattr((dir / "newmsg.dat").c_str(), "system.posix_acl_access", nullptr, 0), 0)
        << "newmsg.dat has an ACL of its own";
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(reader.name);
      if (reads(reader, dir / "newmsg.dat")) {
        EXPECT_TRUE(reads(reader, dir / "msg.dat")) << "reads newmsg.dat, not msg.dat";
      }
    }
  }
}

// A msg.dat that someone makes private between the run's look, which found
// nothing, and the create, which then opens it: the new file takes the bits
// of the file opened, not those of a file made empty.
TEST(NewOutput, TakesTheBitsOfTheInputMadeByAnotherFirst) {
#ifdef XMSG_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime must come first, so the shim cannot be preloaded";
#endif
  XMSG_SKIP_UNDER_EMULATOR("the shim is preloaded into the emulator, not the program");
  ScratchDir dir;
  const std::string input = random_like(2500);
  RunResult run;
  ASSERT_TRUE(run_with_gap(
      dir, {"XMSG_GAP_NAME=msg.dat", "XMSG_GAP_WHEN=create"},
      [&] {
        dir.write("msg.dat", input);
        ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0600), 0);
      },
      run))
      << "the program never made msg.dat";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  struct stat about {};
  ASSERT_EQ(::stat((dir / "newmsg.dat").c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 07777, 0600u) << std::oct << (about.st_mode & 07777);
}

// A tmpfs of the test's, which keeps larger attributes than a disk does.
class SmallTmpfs {
 public:
  SmallTmpfs() { mounted_ = ::mount("none", dir_.path().c_str(), "tmpfs", 0, "size=1m") == 0; }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  bool mounted_ = false;
};

// An ACL that cannot be read whole (here, longer than the program reads)
// tells nothing of who may read msg.dat: the new file is its owner's alone.
TEST(NewOutput, IsPrivateWhereTheInputsAclCannotBeRead) {
  if (!running_as_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const SmallTmpfs tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const fs::path input_file = tmpfs.dir() / "input";
  const std::string input = random_like(2500);
  write_file(input_file, input);
  ASSERT_EQ(::chmod(input_file.c_str(), 0640), 0);
  std::string entries;
  for (int user = 20000; user <= 21100; ++user) {
    entries += (entries.empty() ? "u:" : ",u:") + std::to_string(user) + ":r";
  }
  ASSERT_TRUE(add_acl(input_file, entries.c_str())) << "setfacl (package acl) failed";
  ScratchDir dir;
  fs::create_symlink(fs::relative(input_file, dir.path()), dir / "msg.dat");
  RunOptions options;
  options.umask = 022;
  const RunResult run = run_binary(dir, options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  struct stat about {};
  ASSERT_EQ(::stat((dir / "newmsg.dat").c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 07777, 0600u) << std::oct << (about.st_mode & 07777);
}

}  // namespace
}  // namespace xmsg::testing
