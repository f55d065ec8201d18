// The walk that opens names one component at a time, in the test's own
// process on a real file system: wherever no shared directory lies on the
// way it must answer exactly as the kernel's open does.
#include "platform/path_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "link_layouts.h"
#include "platform/walk_requests.h"
#include "privileges.h"
#include "scratch_dir.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

// The test stands in the directory while it walks, as the program does.
class InDirectory {
 public:
  explicit InDirectory(const fs::path& where) : before_(fs::current_path()) {
    fs::current_path(where);
  }
  ~InDirectory() { fs::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  fs::path before_;
};

// What an open came to: the file's identity, or the error.
struct Answer {
  bool opened = false;
  dev_t device = 0;
  ino_t inode = 0;
  int error = 0;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a) {
  if (a.opened) return out << "opened " << a.device << ":" << a.inode;
  return out << "error " << a.error << " (" << std::strerror(a.error) << ")";
}

Answer answer_of(int fd, int error) {
  Answer a;
  if (fd < 0) {
    a.error = error;
    return a;
  }
  struct stat about {};
  EXPECT_EQ(::fstat(fd, &about), 0);
  ::close(fd);
  a.opened = true;
  a.device = about.st_dev;
  a.inode = about.st_ino;
  return a;
}

// The kernel's requests, with the test acting before each open the walk
// makes (a look, with O_PATH, aside) and after each refused one: between
// the walk's look at a name and its open.
enum class Moment : unsigned char { BeforeOpen, AfterRefusal };
class GapRequests : public path_walk::WalkRequests {
 public:
  explicit GapRequests(std::function<void(Moment)> act) : act_(std::move(act)) {}
  int open_at(int directory, const char* name, int flags, mode_t mode) override {
    const bool opens = (flags & O_PATH) != O_PATH;
    if (opens) act_(Moment::BeforeOpen);
    const int fd = WalkRequests::open_at(directory, name, flags, mode);
    if (opens && fd < 0) {
      const int error = errno;
      act_(Moment::AfterRefusal);
      errno = error;
    }
    return fd;
  }

 private:
  std::function<void(Moment)> act_;
};

Answer walked(const std::string& name, int flags, path_walk::Last last = path_walk::Last::AnyFile,
              path_walk::WalkRequests& requests = path_walk::kernel_requests()) {
  path_walk::CurrentDirectory here;
  const path_walk::Opened o =
      path_walk::open_judged(name, flags | O_NONBLOCK | O_NOCTTY, 0600, last, here, requests);
  return answer_of(o.fd, o.error);
}

Answer kernels(const std::string& name, int flags) {
  const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  return answer_of(fd, errno);
}

struct LayoutCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string opened;  // the name opened
  int flags;
  // The walk reaches an absolute name from the root it opens itself, which
  // an emulator's prefix takes to the target's own root.
  bool absolute = false;
};

#ifdef XMSG_UNDER_EMULATOR
constexpr bool kUnderEmulator = true;
#else
constexpr bool kUnderEmulator = false;
#endif

const LayoutCase kLayouts[] = {
    {"a plain file", [](const fs::path&) {}, "file", O_RDONLY},
    {"a link to a file", [](const fs::path& d) { fs::create_symlink("file", d / "l"); }, "l",
     O_WRONLY},
    {"a link by absolute path", [](const fs::path& d) { fs::create_symlink(d / "file", d / "l"); },
     "l", O_RDONLY, true},
    {"a link to the root", [](const fs::path& d) { fs::create_symlink("/", d / "l"); }, "l",
     O_RDONLY, true},
    {".. after a linked directory goes up from where the link led",
     [](const fs::path& d) {
       fs::create_directories(d / "a/b");
       write_file(d / "a/x", "x");
       fs::create_directory_symlink("a/b", d / "l");
     },
     "l/../x", O_RDONLY},
    {"a link through a linked directory to a one-letter name",
     [](const fs::path& d) {
       fs::create_directory(d / "real");
       write_file(d / "real/m", "m");
       fs::create_directory_symlink("real", d / "d");
       fs::create_symlink("d/m", d / "msg.dat");
     },
     "msg.dat", O_RDONLY},
    {"a target that goes on after the link it leads through",
     [](const fs::path& d) {
       fs::create_directories(d / "d/y");
       write_file(d / "d/y/x", "x");
       fs::create_directory_symlink("d", d / "l2");
       fs::create_directory_symlink("l2/y", d / "l");
     },
     "l/x", O_RDONLY},
    {"a dangling link, opened to create",
     [](const fs::path& d) { fs::create_symlink("new", d / "l"); }, "l", O_WRONLY | O_CREAT},
    {"a file followed by a slash", [](const fs::path&) {}, "file/", O_RDONLY},
    {"a directory followed by a slash, for reading",
     [](const fs::path& d) { fs::create_directory(d / "dir"); }, "dir/", O_RDONLY},
    {"a directory followed by a slash, for writing",
     [](const fs::path& d) { fs::create_directory(d / "dir"); }, "dir/", O_WRONLY},
    {"a missing name followed by a slash, to create", [](const fs::path&) {}, "missing/",
     O_WRONLY | O_CREAT},
    {"a name to create with a slash after a link that leads nowhere",
     [](const fs::path& d) {
       fs::create_directory(d / "b");
       fs::create_symlink("../a/c/missing/.", d / "b/l1");
     },
     "b/l1/", O_WRONLY | O_CREAT},
    {"a link whose target ends in a slash, to a file",
     [](const fs::path& d) { fs::create_symlink("file/", d / "l"); }, "l", O_WRONLY},
    {"a link whose target ends in a slash, to nothing, to create",
     [](const fs::path& d) { fs::create_symlink("out/", d / "l"); }, "l", O_WRONLY | O_CREAT},
    {"a link followed by a slash, to a file",
     [](const fs::path& d) { fs::create_symlink("file", d / "l"); }, "l/", O_RDONLY},
    {"a name of PATH_MAX bytes", [](const fs::path&) {}, std::string(PATH_MAX, 'n'), O_RDONLY},
    {"a component longer than NAME_MAX", [](const fs::path&) {}, std::string(NAME_MAX + 1, 'n'),
     O_RDONLY},
    {"a target with a component longer than NAME_MAX",
     [](const fs::path& d) { fs::create_symlink(std::string(NAME_MAX + 1, 't'), d / "l"); }, "l",
     O_RDONLY},
    {"40 links in a row", [](const fs::path& d) { chain_of_links(d, "link-1", 40, "file"); },
     "link-1", O_RDONLY},
    {"41 links in a row", [](const fs::path& d) { chain_of_links(d, "link-1", 41, "file"); },
     "link-1", O_RDONLY},
    {"a loop of links", [](const fs::path& d) { fs::create_symlink("l", d / "l"); }, "l", O_RDONLY},
    {"three long targets, each leading into the next",
     [](const fs::path& d) {
       fs::create_directory(d / "sub");
       write_file(d / "sub/msg.dat", "deep");
       fs::create_symlink(long_way_to("l2"), d / "l1");
       fs::create_symlink(long_way_to("l3"), d / "l2");
       fs::create_symlink(long_way_to("sub"), d / "l3");
     },
     "l1/msg.dat", O_RDONLY},
    {"a link into the proc file system names the open file",
     [](const fs::path& d) { fs::create_symlink("/proc/self/fd/" + std::to_string(99), d / "l"); },
     "l", O_WRONLY, true},
    {"38 links, then /proc/mounts and /proc/self: 40",
     [](const fs::path& d) { chain_of_links(d, "link-1", 38, "/proc/mounts"); }, "link-1", O_RDONLY,
     true},
    {"39 links, then /proc/mounts and /proc/self: 41",
     [](const fs::path& d) { chain_of_links(d, "link-1", 39, "/proc/mounts"); }, "link-1", O_RDONLY,
     true},
    {"the current directory through proc", [](const fs::path&) {}, "/proc/self/cwd/file", O_RDONLY,
     true},
};

TEST(PathWalk, AnswersAsTheKernelWhereNoDirectoryIsShared) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    if (kUnderEmulator && c.absolute) continue;
    ScratchDir dir;
    write_file(dir / "file", "data");
    // Handle 99: a file that has no name any more, as `exec 99>out; rm out`.
    const int held = ::open((dir / "held").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::dup2(held, 99), 99);
    ::close(held);
    ::unlink((dir / "held").c_str());
    c.make(dir.path());
    InDirectory inside(dir.path());
    const Answer by_walk = walked(c.opened, c.flags);
    const Answer by_kernel = kernels(c.opened, c.flags);
    EXPECT_EQ(by_walk, by_kernel);
    ::close(99);
  }
}

// The walk looks at a name in a shared directory, then opens it; whatever
// changes it in between is judged as what the open gave.
struct GapCase {
  const char* name;
  bool exists_before;  // the caller's own newmsg.dat
  std::function<void(const fs::path&)> in_the_gap;
  int flags;
  bool opened;  // else refused with EACCES
};

void plant_others(const fs::path& dir) {
  write_file(dir / "replacement", "theirs");
  ASSERT_EQ(::chown((dir / "replacement").c_str(), 65534, 65534), 0);
  fs::rename(dir / "replacement", dir / "newmsg.dat");
}

void swap_in_own(const fs::path& dir) {
  write_file(dir / "replacement", "mine too");
  fs::rename(dir / "replacement", dir / "newmsg.dat");
}

const GapCase kGaps[] = {
    {"another user's file appears where the look found none", false, plant_others, O_WRONLY, false},
    {"another user's file appears before the create", false, plant_others, O_WRONLY | O_CREAT,
     false},
    {"another user's file replaces the caller's", true, plant_others, O_WRONLY, false},
    {"the caller swaps in a file of their own", true, swap_in_own, O_WRONLY, true},
    {"nothing changes", true, [](const fs::path&) {}, O_WRONLY, true},
};

TEST(PathWalk, WhatIsPlantedBetweenTheLookAndTheOpenIsJudged) {
  if (!running_as_root()) GTEST_SKIP() << "giving a file to another user needs root";
  for (const GapCase& c : kGaps) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
    if (c.exists_before) write_file(dir / "newmsg.dat", "mine");
    struct Context {
      const GapCase* c;
      fs::path dir;
      int calls = 0;
    } context{&c, dir.path()};
    GapRequests between([&context](Moment moment) {
      if (moment == Moment::BeforeOpen && context.calls++ == 0) context.c->in_the_gap(context.dir);
    });
    InDirectory inside(dir.path());
    const Answer got = walked("newmsg.dat", c.flags, path_walk::Last::NotPlanted, between);
    EXPECT_GE(context.calls, 1) << "the walk made no look before the open";
    if (c.opened) {
      EXPECT_TRUE(got.opened) << got;
      EXPECT_EQ(got, kernels("newmsg.dat", O_RDONLY)) << "not the file the name now holds";
    } else {
      EXPECT_EQ(got, (Answer{.error = EACCES}));
      EXPECT_EQ(read_file(dir / "newmsg.dat"), "theirs");
    }
  }
}

// Nothing was there when the walk looked, so what it opens to create must be
// new: a FIFO planted in between is not even opened, which would let its
// reader know when the run started.
TEST(PathWalk, ACreateNeverOpensWhatWasPlantedAfterTheLook) {
  if (!running_as_root()) GTEST_SKIP() << "giving a FIFO to another user needs root";
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  struct Context {
    fs::path dir;
    int reader = -1;
  } context{dir.path()};
  GapRequests between([&context](Moment) {
    if (context.reader >= 0) return;
    const fs::path fifo = context.dir / "newmsg.dat";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), 65534, 65534), 0);
    context.reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  });
  InDirectory inside(dir.path());
  EXPECT_EQ(walked("newmsg.dat", O_WRONLY | O_CREAT, path_walk::Last::NotPlanted, between),
            (Answer{.error = EACCES}));
  ASSERT_GE(context.reader, 0);
  // A FIFO's reader sees POLLHUP once a writer has come and gone.
  pollfd p{context.reader, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the planted FIFO was opened for writing";
  ::close(context.reader);
}

// A FIFO put there after the look and gone again before anything looks at
// it once more: the walk looks again and finds nothing, as it would have
// without the FIFO, instead of answering the open's ENXIO for it.
TEST(PathWalk, AFifoThatCameAndWentIsLookedAtAgain) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
  struct Context {
    fs::path fifo;
    int planted = 0;
  } context{dir / "newmsg.dat"};
  GapRequests between([&context](Moment moment) {
    if (context.planted++ > 1) return;
    if (moment == Moment::BeforeOpen) {
      ASSERT_EQ(::mkfifo(context.fifo.c_str(), 0666), 0);
    } else {
      fs::remove(context.fifo);
    }
  });
  InDirectory inside(dir.path());
  EXPECT_EQ(walked("newmsg.dat", O_WRONLY, path_walk::Last::NotPlanted, between),
            (Answer{.error = ENOENT}));
  EXPECT_GE(context.planted, 2) << "the open was not refused as the FIFO's";
}

// In a sticky directory that only its group may write, a member's file is
// not replaced, and a member's link is followed for neither reading nor
// writing, where Linux's own guard would follow it.
TEST(PathWalk, ASharedGroupDirectoryGuardsWhatIsReplaced) {
  if (!running_as_root()) GTEST_SKIP() << "giving a file to another user needs root";
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit);
  write_file(dir / "newmsg.dat", "theirs");
  ASSERT_EQ(::chown((dir / "newmsg.dat").c_str(), 65534, 65534), 0);
  ScratchDir elsewhere;
  write_file(elsewhere / "target", "theirs too");
  // Relative, as an emulator's prefix would take an absolute target elsewhere.
  fs::create_symlink(fs::relative(elsewhere / "target", dir.path()), dir / "link");
  ASSERT_EQ(::lchown((dir / "link").c_str(), 65534, 65534), 0);
  InDirectory inside(dir.path());
  EXPECT_EQ(walked("newmsg.dat", O_WRONLY, path_walk::Last::NotPlanted), (Answer{.error = EACCES}));
  EXPECT_EQ(walked("link", O_WRONLY, path_walk::Last::NotPlanted), (Answer{.error = EACCES}));
  EXPECT_EQ(walked("link", O_RDONLY), (Answer{.error = EACCES}));
}

}  // namespace
}  // namespace xmsg::testing
