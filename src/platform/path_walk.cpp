#include "platform/path_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "platform/retrying.h"

namespace xmsg::path_walk {
namespace {

constexpr int kMaxLinks = 40;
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

// The part of the name still to be walked, in a fixed buffer: a link's
// target is put in front of it.
class Remainder {
 public:
  bool assign(std::string_view text) { return put_in_front(text); }

  // A leading slash: the walk goes on from the root.
  bool at_root() const { return text_[begin_] == '/'; }

  // The next component into `out`, "." when none is left (a name that is
  // a root alone); false when it is too long. `last` tells whether any
  // follow it.
  bool take(std::array<char, NAME_MAX + 1>& out, bool& last) {
    skip_slashes();
    last = true;
    if (begin_ == end_) {
      out = {'.', '\0'};
      return true;
    }
    std::size_t stop = begin_;
    while (stop < end_ && text_[stop] != '/') ++stop;
    const std::size_t length = stop - begin_;
    if (length >= out.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(out.data(), text_.data() + begin_, length);
    out[length] = '\0';
    begin_ = stop;
    skip_slashes();
    last = begin_ == end_;
    return true;
  }

  void skip_slashes() {
    while (begin_ < end_ && text_[begin_] == '/') ++begin_;
  }

  bool put_in_front(std::string_view target) {
    const std::size_t rest = end_ - begin_;
    const std::size_t joined = target.size() + (rest > 0 ? 1 : 0) + rest;
    if (joined >= text_.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memmove(text_.data() + joined - rest, text_.data() + begin_, rest);
    if (rest > 0) text_[target.size()] = '/';
    std::memcpy(text_.data(), target.data(), target.size());
    begin_ = 0;
    end_ = joined;
    text_[end_] = '\0';
    return true;
  }

 private:
  std::array<char, std::size_t{2} * PATH_MAX> text_;  // only [0, end_] is ever read
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

bool stat_of(int fd, struct stat& about) {
  return ::fstatat(fd, "", &about, AT_EMPTY_PATH) == 0;
}

// Anyone may add names there, and only owners may take them away: /tmp.
bool is_shared(const struct stat& directory) {
  return (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
}

bool is_own_or_directory_owners(const struct stat& entry, const struct stat& directory) {
  return entry.st_uid == ::geteuid() || entry.st_uid == directory.st_uid;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class Walk {
 public:
  explicit Walk(CurrentDirectory& here) : here_(here) {}

  int open(const std::string& name, int flags, mode_t mode, Last last) {
    if (name.empty()) {
      errno = ENOENT;
      return -1;
    }
    if (!rest_.assign(name)) return -1;
    std::array<char, NAME_MAX + 1> component;  // take() fills it
    for (;;) {
      if (rest_.at_root() && !go_to_root()) return -1;
      bool is_last = true;
      if (!rest_.take(component, is_last)) return -1;
      if (!is_last) {
        if (!step_into(component.data())) return -1;
        continue;
      }
      bool again = false;
      const int fd = open_last(component.data(), flags, mode, last, again);
      if (!again) return fd;
    }
  }

 private:
  bool go_to_root() {
    const int fd = retrying([] { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return false;
    directory_.reset(fd);
    rest_.skip_slashes();
    return true;
  }

  // A handle on what the name holds in the walk's directory, without
  // opening it for reading or writing, and never through a link.
  int look_at(const char* component) const {
    return retrying(
        [&] { return ::openat(directory_.get(), component, O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  }

  // A directory on the way, or a link to be followed.
  bool step_into(const char* component) {
    Handle next(look_at(component));
    struct stat about {};
    if (next.get() < 0 || !stat_of(next.get(), about)) return false;
    if (S_ISLNK(about.st_mode)) return follow(next.get(), about);
    if (!S_ISDIR(about.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    directory_.reset(next.release());
    return true;
  }

  // The last component: opened with the caller's flags, never through a
  // link; a link there is judged and followed by the walk itself. `again`
  // says the walk goes on.
  int open_last(const char* component, int flags, mode_t mode, Last last, bool& again) {
    struct stat looked {};
    bool have_looked = false;
    if (last == Last::NotPlanted && !look_for_planted(component, looked, have_looked, again)) {
      return -1;
    }
    if (again) return -1;
    const int fd = retrying([&] {
      return ::openat(directory_.get(), component, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd >= 0) return checked_open(fd, looked, have_looked, again);
    if (errno != ELOOP) return -1;
    // ELOOP under O_NOFOLLOW: the last component is a link.
    Handle link(look_at(component));
    struct stat about {};
    if (link.get() < 0 || !stat_of(link.get(), about)) return -1;
    if (!S_ISLNK(about.st_mode)) return retry(again, ELOOP);
    again = follow(link.get(), about);
    return -1;
  }

  // The directory the walk stands in: the current one is looked at once.
  bool stat_of_directory(struct stat& about) {
    if (directory_.get() != AT_FDCWD) return stat_of(directory_.get(), about);
    if (!look_at_current_directory(here_)) return false;
    about = here_.about;
    return true;
  }

  // In a shared directory, looks at what the name holds before anything
  // opens it, without opening it: a planted FIFO is never opened.
  bool look_for_planted(const char* component, struct stat& looked, bool& have_looked,
                        bool& again) {
    struct stat directory {};
    if (!stat_of_directory(directory)) return false;
    if (!is_shared(directory)) return true;
    Handle entry(look_at(component));
    if (entry.get() < 0) return errno == ENOENT;  // nothing there: the open says what
    if (!stat_of(entry.get(), looked)) return false;
    if (S_ISLNK(looked.st_mode)) {
      again = follow(entry.get(), looked);
      return again;
    }
    const bool replaceable = S_ISREG(looked.st_mode) || S_ISFIFO(looked.st_mode);
    if (replaceable && !is_own_or_directory_owners(looked, directory)) {
      errno = EACCES;
      return false;
    }
    have_looked = true;
    return true;
  }

  // What was opened must be what was looked at; else it was swapped.
  int checked_open(int fd, const struct stat& looked, bool have_looked, bool& again) {
    if (!have_looked) return fd;
    struct stat opened {};
    if (stat_of(fd, opened) && same_file(opened, looked)) return fd;
    ::close(fd);
    return retry(again, EACCES);
  }

  int retry(bool& again, int error_when_done) {
    again = ++retries_ <= kMaxRetries;
    errno = error_when_done;
    return -1;
  }

  // Follows a link met in the current directory, if the rule lets it. The
  // target is read from the link's own handle, so it is the link judged.
  bool follow(int link, const struct stat& about) {
    struct stat directory {};
    if (!stat_of_directory(directory)) return false;
    if (is_shared(directory) && !is_own_or_directory_owners(about, directory)) {
      errno = EACCES;
      return false;
    }
    if (++links_ > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    std::array<char, PATH_MAX> target;  // readlinkat fills what is read
    const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) >= target.size()) {
      errno = ENAMETOOLONG;
      return false;
    }
    return rest_.put_in_front({target.data(), static_cast<std::size_t>(length)});
  }

  CurrentDirectory& here_;
  Handle directory_;
  Remainder rest_;
  int links_ = 0;
  int retries_ = 0;
};

}  // namespace

bool look_at_current_directory(CurrentDirectory& here) {
  if (!here.known) here.known = stat_of(AT_FDCWD, here.about);
  return here.known;
}

int open_judged(const std::string& name, int flags, mode_t mode, Last last,
                CurrentDirectory& here) {
  Walk walk(here);
  return walk.open(name, flags, mode, last);
}

}  // namespace xmsg::path_walk
