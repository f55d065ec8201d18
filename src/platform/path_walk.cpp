#include "platform/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <variant>

#include "platform/path_remainder.h"
#include "platform/shared_directory_rules.h"
#include "platform/walk_requests.h"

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

bool out_of_handles(int error) {
  return error == EMFILE || error == ENFILE;
}

// What a step tells the walk to do next.
struct Done {
  int fd;  // the last component, opened
};
struct GoOn {};
// It changed under the walk: looked at again, or failed with this error
// when that has happened too often.
struct LookAgain {
  int error_when_too_often;
};
struct Failed {
  int error;
};
using Step = std::variant<Done, GoOn, LookAgain, Failed>;

Step failed_now() {
  return Failed{errno};
}
// A handle that was opened and is not given out.
Step closing(int fd, int error) {
  ::close(fd);
  return Failed{error};
}

// How the directory the walk stands in was reached from the current
// directory or the root, through directories alone, as a path.
class Way {
 public:
  void from_root() {
    text_[0] = '/';
    length_ = 1;
    known_ = true;
    swappable_ = false;
  }
  void lose() { known_ = false; }
  // Entered the directory `name`, which someone else might put another in
  // place of where `swappable`.
  void enter(const char* name, bool swappable) {
    swappable_ = swappable_ || swappable;
    if (known_ && to(name) != nullptr) {
      length_ = end_;
    } else {
      known_ = false;
    }
  }
  // Reached again by this path, it is the directory the walk looked at.
  bool usable() const { return known_ && !swappable_; }
  const char* itself() {
    if (length_ == 0) return ".";
    text_[length_] = '\0';
    return text_.data();
  }
  // The path of `name` in that directory, until the next call; nullptr
  // when it is too long.
  const char* to(const char* name) {
    const std::size_t name_length = std::strlen(name);
    const bool slash = length_ > 0 && text_[length_ - 1] != '/';
    end_ = length_ + (slash ? 1 : 0) + name_length;
    if (end_ >= text_.size()) return nullptr;
    if (slash) text_[length_] = '/';
    std::memcpy(text_.data() + end_ - name_length, name, name_length + 1);
    return text_.data();
  }

 private:
  std::array<char, PATH_MAX> text_{};
  std::size_t length_ = 0;
  std::size_t end_ = 0;
  bool known_ = true;
  bool swappable_ = false;
};

// The directory the walk stands in: the current one, or a handle of the
// walk's own, or, where the limit on handles left no room for a second, its
// way from the current directory or the root.
class Place {
 public:
  Place(WalkRequests& requests, CurrentDirectory& here) : requests_(requests), here_(here) {}

  int open(const char* name, int flags, mode_t mode, bool through_links = false) {
    if (by_way_) return open_by_way(name, flags, mode, through_links);
    const int fd = requests_.open_at(handle_.get(), name, flags, mode);
    if (fd >= 0 || !out_of_handles(errno)) return fd;
    const int error = errno;
    if (!may_give_up_handle()) {
      errno = error;
      return -1;
    }
    handle_.reset(AT_FDCWD);
    by_way_ = true;
    return open_by_way(name, flags, mode, through_links);
  }

  // The directory's status, asked once: its mode and owner change only by
  // its owner's hand.
  bool look(struct stat& about) {
    if (!about_known_) about_known_ = ask_about(about_);
    about = about_;
    return about_known_;
  }

  bool file_system(struct statfs& system) {
    if (by_way_) return ::statfs(way_.itself(), &system) == 0;
    if (handle_.get() == AT_FDCWD) return ::statfs(".", &system) == 0;
    return ::fstatfs(handle_.get(), &system) == 0;
  }

  // The S_IFMT bits of what `name` holds there; 0 when it cannot be seen.
  mode_t type_at(const char* name, int flags) {
    struct stat about {};
    const char* path = by_way_ ? way_.to(name) : name;
    const int directory = by_way_ ? AT_FDCWD : handle_.get();
    if (path == nullptr || ::fstatat(directory, path, &about, flags) != 0) return 0;
    return about.st_mode & S_IFMT;
  }

  // The directory `next`, looked at as `about`, under `name` here. In a
  // sticky directory only the owners may take a name away, and a name is
  // put in place of another only where it was taken away.
  void enter(Handle& next, const struct stat& about, const char* name) {
    struct stat here {};
    const bool swappable =
        !look(here) || (files_are_judged(here) && !is_own_or_directory_owners(about, here));
    way_.enter(name, swappable);
    about_ = about;
    about_known_ = true;
    if (by_way_ && way_.usable()) {
      next.reset(AT_FDCWD);
      return;
    }
    by_way_ = false;
    handle_.reset(next.release());
  }

  // A directory reached through a link of the proc file system, which no
  // path of directories leads to.
  void enter_through_kernel(Handle& next) {
    way_.lose();
    about_known_ = false;
    by_way_ = false;
    handle_.reset(next.release());
  }

  bool go_to_root() {
    handle_.reset(AT_FDCWD);
    by_way_ = false;
    about_known_ = false;
    const int fd = requests_.open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return false;
    handle_.reset(fd);
    way_.from_root();
    return true;
  }

 private:
  int open_by_way(const char* name, int flags, mode_t mode, bool through_links) {
    const char* path = way_.to(name);
    if (path == nullptr) {
      errno = ENAMETOOLONG;
      return -1;
    }
    return requests_.open_by_path(path, flags, mode, through_links);
  }

  bool ask_about(struct stat& about) {
    if (by_way_) return ::fstatat(AT_FDCWD, way_.itself(), &about, AT_SYMLINK_NOFOLLOW) == 0;
    if (handle_.get() != AT_FDCWD) return stat_of(handle_.get(), about);
    if (!look_at_current_directory(here_)) return false;
    about = here_.about;
    return true;
  }

  // Only a handle of the walk's own, and only where its way from the current
  // directory or the root, which no one can swap, reaches the same one.
  bool may_give_up_handle() const { return handle_.get() != AT_FDCWD && way_.usable(); }

  WalkRequests& requests_;
  CurrentDirectory& here_;
  Handle handle_;
  bool by_way_ = false;
  Way way_;
  struct stat about_ {};
  bool about_known_ = false;
};

// What the last component held when it was looked at, before any open.
struct LastLook {
  Handle entry{-1};
  struct stat about {};
  bool found = false;
};

class Walk {
 public:
  Walk(int flags, mode_t mode, Last last, CurrentDirectory& here, WalkRequests& requests)
      : flags_(flags), mode_(mode), last_(last), place_(requests, here) {}

  Opened open(const std::string& name) {
    if (name.empty()) return {-1, ENOENT};
    if (!rest_.start(name)) return {-1, errno};
    for (;;) {
      Component component;
      if (!rest_.take(component)) return {-1, errno};
      if (component.from_root && !place_.go_to_root()) return {-1, errno};
      const Step step = settle(component);
      if (const auto* done = std::get_if<Done>(&step)) return {done->fd, 0, 0, made_};
      if (const auto* failed = std::get_if<Failed>(&step)) return {-1, failed->error, last_type_};
    }
  }

 private:
  // One component, looked at again while it changes under the walk.
  Step settle(const Component& component) {
    for (int tries = 0;; ++tries) {
      const Step step = component.last ? open_last(component) : step_into(component);
      const auto* again = std::get_if<LookAgain>(&step);
      if (again == nullptr) return step;
      if (tries == kMaxRetries) return Failed{again->error_when_too_often};
    }
  }

  // A handle on what the name holds in the walk's directory, without
  // opening it for reading or writing, and never through a link.
  int look_at(const Component& component) {
    return place_.open(component.name.data(), O_PATH | O_NOFOLLOW, 0);
  }

  // A directory on the way, or a link to be followed.
  Step step_into(const Component& component) {
    Handle next(look_at(component));
    struct stat about {};
    if (next.get() < 0 || !stat_of(next.get(), about)) return failed_now();
    if (S_ISLNK(about.st_mode)) return follow(next, about, component);
    if (!S_ISDIR(about.st_mode)) return Failed{ENOTDIR};
    place_.enter(next, about, component.name.data());
    return GoOn{};
  }

  // The last component: opened with the caller's flags, never through a
  // link; a link there is judged and followed by the walk itself.
  Step open_last(const Component& component) {
    looked_type_ = last_type_ = 0;
    made_ = false;
    if (component.directory_expected) return open_directory(component);
    if (last_ == Last::AnyFile) return open_plainly(component, flags_);
    struct stat directory {};
    if (!place_.look(directory)) return failed_now();
    if (!files_are_judged(directory)) return open_plainly(component, flags_);
    return open_judging(component, directory);
  }

  // A file that may be made is asked to be made anew first, so that the
  // caller knows whether the file is its own new one; where one is there,
  // it is opened as it is.
  Step open_plainly(const Component& component, int flags) {
    const bool may_make = (flags & O_CREAT) != 0;
    if (may_make && (flags & O_EXCL) == 0) {
      const int fd = place_.open(component.name.data(), flags | O_EXCL | O_NOFOLLOW, mode_);
      if (fd >= 0) return made(fd);
      if (errno != EEXIST) return refused_last(component, flags);
    }
    const int fd = place_.open(component.name.data(), flags | O_NOFOLLOW, mode_);
    if (fd < 0) return refused_last(component, flags);
    return (flags & O_EXCL) != 0 && may_make ? made(fd) : Step{Done{fd}};
  }

  Step made(int fd) {
    made_ = true;
    return Done{fd};
  }

  // In a directory where others may plant files: what the name holds is
  // looked at before anything opens it, so that a planted FIFO is never
  // opened, and what the open gave is judged again, so that nothing planted
  // after the look is written to.
  Step open_judging(const Component& component, const struct stat& directory) {
    LastLook look;
    if (!look_at_last(component, look)) return failed_now();
    if (look.found && S_ISLNK(look.about.st_mode)) {
      return follow(look.entry, look.about, component);
    }
    if (look.found && is_planted(look.about, directory)) return Failed{EACCES};
    look.entry.reset(-1);  // the open may need its room
    return judge_opened(open_as_looked(component, look), look, directory);
  }

  // False with errno where the name could not be looked at; nothing there
  // is a look too.
  bool look_at_last(const Component& component, LastLook& look) {
    look.entry.reset(look_at(component));
    look.found = look.entry.get() >= 0;
    if (!look.found) return errno == ENOENT;
    return stat_of(look.entry.get(), look.about);
  }

  // Where the look saw nothing, what is opened must be what this open
  // makes, and any answer but "not there" is about something put there
  // since, which a new look judges.
  Step open_as_looked(const Component& component, const LastLook& look) {
    looked_type_ = look.found ? look.about.st_mode & S_IFMT : 0;
    const bool makes = !look.found && (flags_ & O_CREAT) != 0;
    const Step step = open_plainly(component, makes ? flags_ | O_EXCL : flags_);
    const auto* failed = std::get_if<Failed>(&step);
    if (failed != nullptr && !look.found && failed->error != ENOENT) {
      return LookAgain{failed->error};
    }
    return step;
  }

  // What the open gave must be the file looked at, or one it made, and
  // planted by no one.
  static Step judge_opened(const Step& step, const LastLook& look, const struct stat& directory) {
    const auto* done = std::get_if<Done>(&step);
    if (done == nullptr) return step;
    struct stat opened {};
    if (!stat_of(done->fd, opened)) return closing(done->fd, errno);
    if (look.found && !same_file(opened, look.about)) {
      ::close(done->fd);
      return LookAgain{EACCES};
    }
    if (is_planted(opened, directory)) return closing(done->fd, EACCES);
    return step;
  }

  Step refused_last(const Component& component, int flags) {
    const int error = errno;
    // Made between the look and an open that was to make it.
    if (error == EEXIST && (flags & ~flags_ & O_EXCL) != 0) return LookAgain{EACCES};
    // Under O_NOFOLLOW: the last component is a link.
    if (error == ELOOP) return follow_last(component);
    if (error == ENXIO) {
      last_type_ = looked_type_ != 0 ? looked_type_
                                     : place_.type_at(component.name.data(), AT_SYMLINK_NOFOLLOW);
    }
    return Failed{error};
  }

  Step follow_last(const Component& component) {
    Handle link(look_at(component));
    struct stat about {};
    if (link.get() < 0 || !stat_of(link.get(), about)) return failed_now();
    if (!S_ISLNK(about.st_mode)) return LookAgain{ELOOP};
    return follow(link, about, component);
  }

  // A last component followed by a slash names a directory, as in the
  // kernel, which refuses one to be made at once, whatever the name holds.
  Step open_directory(const Component& component) {
    if ((flags_ & O_CREAT) != 0) return Failed{EISDIR};
    Handle entry(look_at(component));
    struct stat about {};
    if (entry.get() < 0 || !stat_of(entry.get(), about)) return failed_now();
    if (S_ISLNK(about.st_mode)) return follow(entry, about, component);
    if (!S_ISDIR(about.st_mode)) return Failed{ENOTDIR};
    entry.reset(-1);
    return open_plainly(component, flags_ | O_DIRECTORY);
  }

  // A process's directory on the proc file system, whose links the kernel
  // makes itself; /proc's own (inode 1) are links like any other. False
  // with errno where that cannot be told: a link is then not followed.
  bool kernel_follows_links_here(bool& follows) {
    follows = false;
    struct statfs system {};
    if (!place_.file_system(system)) return false;
    if (system.f_type != PROC_SUPER_MAGIC) return true;
    struct stat about {};
    if (!place_.look(about)) return false;
    follows = about.st_ino != kProcRootInode;
    return true;
  }

  // Follows a link met in the walk's directory, if the rule lets it. The
  // target is read from the link's own handle, so it is the link judged.
  Step follow(Handle& link, const struct stat& about, const Component& component) {
    struct stat directory {};
    if (!place_.look(directory)) return failed_now();
    if (links_are_judged(directory) && !is_own_or_directory_owners(about, directory)) {
      return Failed{EACCES};
    }
    if (++links_ > kMaxLinks) return Failed{ELOOP};
    bool kernel_follows = false;
    if (!kernel_follows_links_here(kernel_follows)) return failed_now();
    if (kernel_follows) {
      link.reset(-1);
      return through_the_kernel(component);
    }
    char* target = rest_.target_buffer();
    const ssize_t length = ::readlinkat(link.get(), "", target, PATH_MAX);
    if (length < 0) return failed_now();
    if (length >= PATH_MAX) return Failed{ENAMETOOLONG};
    rest_.push_target(static_cast<std::size_t>(length));
    return GoOn{};
  }

  // The links of the proc file system (/proc/self/fd/N, /proc/PID/cwd)
  // name an object, which their text only describes: the kernel follows
  // them. None of their directories is sticky.
  Step through_the_kernel(const Component& component) {
    const bool directory_wanted = !component.last || component.directory_expected;
    if (!directory_wanted) return open_through_the_kernel(component, flags_);
    Handle next(place_.open(component.name.data(), O_PATH, 0, true));
    struct stat about {};
    if (next.get() < 0 || !stat_of(next.get(), about)) return failed_now();
    if (!S_ISDIR(about.st_mode)) return Failed{ENOTDIR};
    if (!component.last) {
      place_.enter_through_kernel(next);
      return GoOn{};
    }
    if ((flags_ & O_CREAT) != 0) return Failed{EISDIR};
    next.reset(-1);
    return open_through_the_kernel(component, flags_ | O_DIRECTORY);
  }

  Step open_through_the_kernel(const Component& component, int flags) {
    if ((flags & (O_CREAT | O_EXCL)) == O_CREAT) {
      const int fd = place_.open(component.name.data(), flags | O_EXCL, mode_, true);
      if (fd >= 0) return made(fd);
      if (errno != EEXIST) return refused_through_the_kernel(component);
    }
    const int fd = place_.open(component.name.data(), flags, mode_, true);
    if (fd >= 0) return Done{fd};
    return refused_through_the_kernel(component);
  }

  Step refused_through_the_kernel(const Component& component) {
    const int error = errno;
    if (error == ENXIO) last_type_ = place_.type_at(component.name.data(), 0);
    return Failed{error};
  }

  const int flags_;
  const mode_t mode_;
  const Last last_;
  Place place_;
  Remainder rest_;
  int links_ = 0;
  mode_t looked_type_ = 0;  // of the last component, where it was looked at before the open
  mode_t last_type_ = 0;
  bool made_ = false;  // by the last component's open
};

}  // namespace

bool look_at_current_directory(CurrentDirectory& here) {
  if (!here.known) here.known = stat_of(AT_FDCWD, here.about);
  return here.known;
}

Opened open_judged(const std::string& name, int flags, mode_t mode, Last last,
                   CurrentDirectory& here, WalkRequests& requests) {
  Walk walk(flags, mode, last, here, requests);
  return walk.open(name);
}

Opened open_judged(const std::string& name, int flags, mode_t mode, Last last,
                   CurrentDirectory& here) {
  return open_judged(name, flags, mode, last, here, kernel_requests());
}

}  // namespace xmsg::path_walk
