#include "platform/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/path_remainder.h"
#include "platform/retrying.h"
#include "platform/shared_directory_rules.h"

namespace xmsg::path_walk {
namespace {

constexpr ino_t kProcRootInode = 1;
// A component that turned into something else between two looks is looked
// at again, this many times at most.
constexpr int kMaxRetries = 2;

// A handle of the walk's own, or the current directory, which is not closed.
class Handle {
 public:
  explicit Handle(int fd = AT_FDCWD) : fd_(fd) {}
  ~Handle() { reset(AT_FDCWD); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = AT_FDCWD;
    return fd;
  }

 private:
  int fd_;
};

bool stat_of(int fd, struct stat& about) {
  return ::fstatat(fd, "", &about, AT_EMPTY_PATH) == 0;
}

// What a step tells the walk to do next.
enum class Next : unsigned char { Done, GoOn, LookAgain, Failed };

struct Step {
  Next next;
  int value;  // the handle when done, the error when failed or looked at too often
};

Step done(int fd) {
  return {Next::Done, fd};
}
Step go_on() {
  return {Next::GoOn, 0};
}
Step look_again(int error_when_done) {
  return {Next::LookAgain, error_when_done};
}
Step failed(int error) {
  return {Next::Failed, error};
}
Step failed_now() {
  return failed(errno);
}
// A handle that was opened and is not given out.
Step closing(int fd, int error) {
  ::close(fd);
  return failed(error);
}

class Walk {
 public:
  Walk(int flags, mode_t mode, Last last, CurrentDirectory& here, Interlude interlude)
      : flags_(flags), mode_(mode), last_(last), here_(here), interlude_(interlude) {}

  Opened open(const std::string& name) {
    if (name.empty()) return {-1, ENOENT};
    if (!rest_.start(name)) return {-1, errno};
    for (;;) {
      Component component;
      if (!rest_.take(component)) return {-1, errno};
      if (component.from_root && !go_to_root()) return {-1, errno};
      const Step step = settle(component);
      if (step.next == Next::Done) return {step.value, 0};
      if (step.next == Next::Failed) return {-1, step.value, last_type_};
    }
  }

 private:
  // One component, looked at again while it changes under the walk.
  Step settle(const Component& component) {
    for (int tries = 0;; ++tries) {
      const Step step = component.last ? open_last(component) : step_into(component);
      if (step.next != Next::LookAgain) return step;
      if (tries == kMaxRetries) return failed(step.value);
    }
  }

  bool go_to_root() {
    const int fd = retrying([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    directory_.reset(fd);
    return true;
  }

  // A handle on what the name holds in the walk's directory, without
  // opening it for reading or writing, and never through a link.
  int look_at(const char* name) const {
    return retrying(
        [&] { return ::openat(directory_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  }

  // A directory on the way, or a link to be followed.
  Step step_into(const Component& component) {
    Handle next(look_at(component.name.data()));
    struct stat about {};
    if (next.get() < 0 || !stat_of(next.get(), about)) return failed_now();
    if (S_ISLNK(about.st_mode)) return follow(next.get(), about, component);
    if (!S_ISDIR(about.st_mode)) return failed(ENOTDIR);
    directory_.reset(next.release());
    return go_on();
  }

  void pause_at(Moment moment) const {
    if (interlude_.call != nullptr) interlude_.call(interlude_.context, moment);
  }

  // The last component: opened with the caller's flags, never through a
  // link; a link there is judged and followed by the walk itself.
  Step open_last(const Component& component) {
    looked_type_ = last_type_ = 0;
    if (component.directory_expected) return open_directory(component);
    struct stat directory {};
    const bool judged = last_ == Last::NotPlanted;
    if (judged && !stat_of_directory(directory)) return failed_now();
    if (!judged || !files_are_judged(directory)) return open_plainly(component, flags_);
    return open_judging(component, directory);
  }

  Step open_plainly(const Component& component, int flags) {
    const int fd = retrying([&] {
      return ::openat(directory_.get(), component.name.data(), flags | O_NOFOLLOW | O_CLOEXEC,
                      mode_);
    });
    return fd >= 0 ? done(fd) : refused_last(component, flags);
  }

  // In a directory where others may plant files: what the name holds is
  // looked at before anything opens it, so that a planted FIFO is never
  // opened, and what the open gave is judged again, so that nothing planted
  // after the look is written to.
  Step open_judging(const Component& component, const struct stat& directory) {
    struct stat looked {};
    Handle entry(look_at(component.name.data()));
    const bool found = entry.get() >= 0;
    if (!found && errno != ENOENT) return failed_now();
    if (found && !stat_of(entry.get(), looked)) return failed_now();
    if (found && S_ISLNK(looked.st_mode)) return follow(entry.get(), looked, component);
    if (found && is_planted(looked, directory)) return failed(EACCES);
    looked_type_ = found ? looked.st_mode & S_IFMT : 0;
    // Nothing there: what is opened must be what this open makes.
    const int flags = !found && (flags_ & O_CREAT) != 0 ? flags_ | O_EXCL : flags_;
    pause_at(Moment::BeforeOpen);
    const Step step = open_plainly(component, flags);
    // Where the look saw nothing, anything but "not there" is something put
    // there since, which is judged by a new look.
    if (step.next == Next::Failed && !found && step.value != ENOENT) {
      pause_at(Moment::AfterRefusal);
      return look_again(step.value);
    }
    if (step.next != Next::Done) return step;
    struct stat opened {};
    if (!stat_of(step.value, opened)) return closing(step.value, errno);
    if (found && !same_file(opened, looked)) {
      ::close(step.value);
      return look_again(EACCES);
    }
    if (is_planted(opened, directory)) return closing(step.value, EACCES);
    return step;
  }

  Step refused_last(const Component& component, int flags) {
    const int error = errno;
    // Made between the look and an open that was to make it.
    if (error == EEXIST && (flags & ~flags_ & O_EXCL) != 0) return look_again(EACCES);
    // Under O_NOFOLLOW: the last component is a link.
    if (error == ELOOP) return follow_last(component);
    if (error == ENXIO) last_type_ = looked_type_ != 0 ? looked_type_ : type_at(component);
    return failed(error);
  }

  Step follow_last(const Component& component) {
    Handle link(look_at(component.name.data()));
    struct stat about {};
    if (link.get() < 0 || !stat_of(link.get(), about)) return failed_now();
    if (!S_ISLNK(about.st_mode)) return look_again(ELOOP);
    return follow(link.get(), about, component);
  }

  mode_t type_at(const Component& component, int flags = AT_SYMLINK_NOFOLLOW) const {
    struct stat about {};
    const int answer = ::fstatat(directory_.get(), component.name.data(), &about, flags);
    return answer == 0 ? about.st_mode & S_IFMT : 0;
  }

  // A last component followed by a slash names a directory, as in the kernel.
  Step open_directory(const Component& component) {
    Handle entry(look_at(component.name.data()));
    if (entry.get() < 0) return failed(errno == ENOENT && (flags_ & O_CREAT) != 0 ? EISDIR : errno);
    struct stat about {};
    if (!stat_of(entry.get(), about)) return failed_now();
    if (S_ISLNK(about.st_mode)) return follow(entry.get(), about, component);
    if (!S_ISDIR(about.st_mode)) return failed(ENOTDIR);
    if ((flags_ & O_CREAT) != 0) return failed(EISDIR);
    return open_plainly(component, flags_ | O_DIRECTORY);
  }

  // The directory the walk stands in: the current one is looked at once.
  bool stat_of_directory(struct stat& about) {
    if (directory_.get() != AT_FDCWD) return stat_of(directory_.get(), about);
    if (!look_at_current_directory(here_)) return false;
    about = here_.about;
    return true;
  }

  // A process's directory on the proc file system, whose links the kernel
  // makes itself; /proc's own (inode 1) are links like any other.
  bool kernel_follows_links_here() const {
    struct statfs system {};
    const int answer = directory_.get() == AT_FDCWD ? ::statfs(".", &system)
                                                    : ::fstatfs(directory_.get(), &system);
    if (answer != 0 || system.f_type != PROC_SUPER_MAGIC) return false;
    struct stat about {};
    return stat_of(directory_.get(), about) && about.st_ino != kProcRootInode;
  }

  // Follows a link met in the walk's directory, if the rule lets it. The
  // target is read from the link's own handle, so it is the link judged.
  Step follow(int link, const struct stat& about, const Component& component) {
    struct stat directory {};
    if (!stat_of_directory(directory)) return failed_now();
    if (links_are_judged(directory) && !is_own_or_directory_owners(about, directory)) {
      return failed(EACCES);
    }
    if (++links_ > kMaxLinks) return failed(ELOOP);
    if (kernel_follows_links_here()) return through_the_kernel(component);
    char* target = rest_.target_buffer();
    const ssize_t length = ::readlinkat(link, "", target, PATH_MAX);
    if (length < 0) return failed_now();
    if (length >= PATH_MAX) return failed(ENAMETOOLONG);
    rest_.push_target(static_cast<std::size_t>(length));
    return go_on();
  }

  // The links of the proc file system (/proc/self/fd/N, /proc/PID/cwd)
  // name an object, which their text only describes: the kernel follows
  // them. None of their directories is sticky.
  Step through_the_kernel(const Component& component) {
    const bool directory_wanted = !component.last || component.directory_expected;
    if (!directory_wanted) {
      const int fd = retrying([&] {
        return ::openat(directory_.get(), component.name.data(), flags_ | O_CLOEXEC, mode_);
      });
      if (fd >= 0) return done(fd);
      const int error = errno;
      if (error == ENXIO) last_type_ = type_at(component, 0);
      return failed(error);
    }
    Handle next(retrying(
        [&] { return ::openat(directory_.get(), component.name.data(), O_PATH | O_CLOEXEC); }));
    struct stat about {};
    if (next.get() < 0 || !stat_of(next.get(), about)) return failed_now();
    if (!S_ISDIR(about.st_mode)) return failed(ENOTDIR);
    if (!component.last) {
      directory_.reset(next.release());
      return go_on();
    }
    if ((flags_ & O_CREAT) != 0) return failed(EISDIR);
    const int fd = retrying([&] {
      return ::openat(directory_.get(), component.name.data(), flags_ | O_DIRECTORY | O_CLOEXEC);
    });
    return fd >= 0 ? done(fd) : failed_now();
  }

  const int flags_;
  const mode_t mode_;
  const Last last_;
  CurrentDirectory& here_;
  const Interlude interlude_;
  Handle directory_;
  Remainder rest_;
  int links_ = 0;
  mode_t looked_type_ = 0;  // of the last component, where it was looked at before the open
  mode_t last_type_ = 0;
};

}  // namespace

bool look_at_current_directory(CurrentDirectory& here) {
  if (!here.known) here.known = stat_of(AT_FDCWD, here.about);
  return here.known;
}

Opened open_judged(const std::string& name, int flags, mode_t mode, Last last,
                   CurrentDirectory& here, Interlude interlude) {
  Walk walk(flags, mode, last, here, interlude);
  return walk.open(name);
}

}  // namespace xmsg::path_walk
