#include "platform/linux_platform.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/access_acl.h"
#include "platform/errno_mapping.h"
#include "platform/foreground.h"
#include "platform/ignored_signals.h"
#include "platform/key_reading.h"
#include "platform/path_walk.h"
#include "platform/retrying.h"
#include "platform/standard_handles.h"
#include "platform/terminal_modes.h"
#include "platform/watched_signals.h"
#include "platform/whole_write.h"
#include "platform/write_request.h"

// A 32-bit off_t refuses a file past 2 GiB at its open, or fails its fstat:
// the build gives 64 bits everywhere (cmake/large_files.cmake).
static_assert(sizeof(off_t) == 8, "off_t must have 64 bits: build with _FILE_OFFSET_BITS=64");

namespace xmsg {
namespace {

using linux_errno::outcome_of;
using linux_errno::Request;

// The same as write(2) answers.
ssize_t write_straight(int fd, const void* from, std::size_t count) {
  const long result = write_request(fd, from, count);
  if (result < 0) {
    errno = static_cast<int>(-result);
    return -1;
  }
  return result;
}

// The same as a type of its own, so that the console's whole-write loop is
// made for it alone and taken in whole, with no call through a pointer and
// no frame of its own.
struct WriteStraight {
  ssize_t operator()(int fd, const void* from, std::size_t count) const {
    return write_straight(fd, from, count);
  }
};

int flags_of(Access access) {
  switch (access) {
    case Access::ReadWrite:
      return O_RDWR;
    case Access::WriteOnly:
      return O_WRONLY;
    case Access::ReadOnly:
      break;
  }
  return O_RDONLY;
}

bool is_directory(const struct stat& about) {
  return S_ISDIR(about.st_mode);
}

// The read-only attribute: no user at all may write the file. Root's right to
// write anyway must not let a run replace a file its owner has locked.
bool no_one_may_write(const struct stat& about) {
  return (about.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Opens without ever waiting (a FIFO without its other end would hold the run
// for good), judging every link on the way.
path_walk::Opened open_unblocked(const std::string& name, int flags, OpenFor purpose, mode_t mode,
                                 path_walk::CurrentDirectory& here) {
  const auto last =
      purpose == OpenFor::Replacing ? path_walk::Last::NotPlanted : path_walk::Last::AnyFile;
  return path_walk::open_judged(name, flags | O_NOCTTY | O_NONBLOCK, mode, last, here);
}

// The handle blocks again, where that makes a difference: O_NONBLOCK changes
// nothing for a regular file. None of the other status flags is set.
bool blocking_again(int fd, const struct stat& about) {
  if (S_ISREG(about.st_mode)) return true;
  return ::fcntl(fd, F_SETFL, 0) != -1;
}

// An overlay marks the upper copy of a lower file with the lower file's
// handle, under one of these names (the second where the overlay was
// mounted in a user namespace). Where that cannot be asked, the file may
// be such a copy.
bool may_be_upper_copy(int fd) {
  for (const char* name : {"trusted.overlay.origin", "user.overlay.origin"}) {
    if (::fgetxattr(fd, name, nullptr, 0) >= 0) return true;
    if (errno != ENODATA && errno != ENOTSUP) return true;
  }
  return false;
}

// What a handle's file is: its status and its identity. False with errno
// where either cannot be had.
bool learn_about(int fd, struct stat& about, FileIdentity& identity) {
  struct statfs system {};
  if (::fstat(fd, &about) != 0 || ::fstatfs(fd, &system) != 0) return false;
  const bool through_overlay = system.f_type == OVERLAYFS_SUPER_MAGIC;
  identity = {static_cast<std::uint64_t>(about.st_dev), static_cast<std::uint64_t>(about.st_ino),
              through_overlay, !through_overlay && may_be_upper_copy(fd),
              static_cast<std::uint32_t>(about.st_mode & S_IFMT)};
  return true;
}

// A request on an open handle that answers "no such file" or "not a
// directory" is not about a name: read as a missing file, it would lead to
// a create.
Outcome handle_refused(Request request, int error) {
  if (error == ENOENT || error == ENOTDIR) return Outcome::refused(Refusal::Other);
  return outcome_of(request, error);
}

// A new file to be replaced gets exactly the bits it was made with, without
// an ACL that the directory's default gave it, before anything is written
// to it. Where it did not take the group of the file its bits come from, no
// one of its group or outside it may do what either class of that file
// could not.
Outcome settle_new_mode(int fd, mode_t bits, std::optional<std::uint32_t> group) {
  if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA &&
      errno != EOPNOTSUPP) {
    return handle_refused(Request::Create, errno);
  }
  struct stat about {};
  if (::fstat(fd, &about) != 0) return handle_refused(Request::Create, errno);
  if (group && about.st_gid != *group) {
    const mode_t both = (bits >> 3) & bits & S_IRWXO;
    bits = (bits & ~(S_IRWXG | S_IRWXO)) | (both << 3) | both;
  }
  if (::fchmod(fd, bits) != 0) return handle_refused(Request::Create, errno);
  return Outcome::granted();
}

// A handle that is not given out, with the reason: closed at once.
OpenResult closing(int fd, Outcome reason) {
  ::close(fd);
  return {reason};
}

// The bits a file read for its content reports, which the new output takes:
// cut to its ACL where it has one, and to the owner's alone where the ACL
// cannot be read, so that no one gains by what could not be judged.
std::uint16_t permissions_of(int fd, const struct stat& about, OpenFor purpose) {
  const mode_t bits = about.st_mode & 07777;
  if (purpose != OpenFor::Reading) return static_cast<std::uint16_t>(bits);
  return static_cast<std::uint16_t>(
      access_acl::permissions_by_acl(fd, bits).value_or(bits & 07700));
}

// A file made to be replaced is written by its owner next: the umask may
// take any bit from it but the owner's write bit, without which a run of
// root's would find it read-only, and anyone else's could not open it.
class OwnerWriteKept {
 public:
  explicit OwnerWriteKept(OpenFor purpose) : active_(purpose == OpenFor::Replacing) {
    if (active_) before_ = ::umask(0);
  }
  ~OwnerWriteKept() {
    if (active_) ::umask(before_);
  }
  OwnerWriteKept(const OwnerWriteKept&) = delete;
  OwnerWriteKept& operator=(const OwnerWriteKept&) = delete;

  // Under a default ACL of the directory the kernel takes no umask; the
  // mode is cut by it all the same, which can only give less.
  mode_t mode_for(mode_t permissions) const {
    return active_ ? permissions & ~(before_ & ~S_IWUSR) : permissions;
  }

 private:
  bool active_;
  mode_t before_ = 0;
};

}  // namespace

namespace linux_writes {

// A data file's write that the first request did not grant, apart from the
// granted one, which then needs no frame: asked again while interrupted.
Transfer write_not_granted(int fd, const void* from, std::size_t count, int error) {
  ssize_t n = -1;
  errno = error;
  if (error == EINTR) n = retrying([&] { return write_straight(fd, from, count); });
  if (n >= 0) return {Outcome::granted(), static_cast<std::size_t>(n)};
  // A full disk or a file-size limit: nothing of this block was written.
  if (linux_errno::means_no_room(errno)) return {Outcome::granted(), 0};
  return {outcome_of(Request::Write, errno)};
}

// What is left of a console write after its first request, which did not
// take all of it, as write_whole goes on from there: a write that took
// nothing stops it, an interruption or a handle not ready yet asks again.
Outcome console_rest(const char* from, std::size_t count, long first) {
  if (first == 0) return Outcome::granted();
  if (first > 0) {
    from += first;
    count -= static_cast<std::size_t>(first);
  } else if (first != -EINTR) {
    errno = static_cast<int>(-first);
    if (errno != EAGAIN || !wait_until_ready(STDOUT_FILENO, POLLOUT)) {
      return outcome_of(Request::Console, errno);
    }
  }
  const WriteLeft left = write_whole(STDOUT_FILENO, from, count, WriteStraight{});
  return left.error == 0 ? Outcome::granted() : outcome_of(Request::Console, left.error);
}

}  // namespace linux_writes

OpenResult LinuxPlatform::open(const std::string& name, Access access, OpenFor purpose) {
  const path_walk::Opened opened = open_unblocked(name, flags_of(access), purpose, 0, here_);
  if (opened.fd < 0) {
    const int error = opened.error;
    linux_errno::OpenLooks looks;
    looks.directory_gone = linux_errno::asks_directory_look(error) && current_directory_is_gone();
    looks.fifo = linux_errno::asks_fifo_look(error) && S_ISFIFO(opened.last_type);
    return {linux_errno::outcome_of_open(error, looks)};
  }
  const int fd = opened.fd;
  // A standard handle that prepare_process could not fill: a data file in
  // its place would take what is written there.
  if (fd <= STDERR_FILENO) return closing(fd, Outcome::refused(Refusal::Other));
  struct stat about {};
  FileIdentity identity;
  // Without the file's identity and mode the checks that need them could
  // not be made: such a file is not opened at all.
  if (!learn_about(fd, about, identity)) return closing(fd, handle_refused(Request::Open, errno));
  // Linux lets a directory be opened for reading; a data file it is not.
  if (is_directory(about) || (access != Access::ReadOnly && no_one_may_write(about))) {
    return closing(fd, Outcome::refused(Refusal::AccessDenied));
  }
  if (!blocking_again(fd, about)) return closing(fd, handle_refused(Request::Open, errno));
  return {Outcome::granted(),    fd, identity, permissions_of(fd, about, purpose), about.st_gid,
          S_ISREG(about.st_mode)};
}

// A removed current directory makes every name in it "path not found". It
// is looked at anew: the walk's look may have come before the removal.
bool LinuxPlatform::current_directory_is_gone() {
  struct stat now {};
  return ::fstatat(AT_FDCWD, "", &now, AT_EMPTY_PATH) != 0 || now.st_nlink == 0;
}

Outcome LinuxPlatform::create(const std::string& name, OpenFor purpose, std::uint16_t permissions,
                              std::optional<std::uint32_t> group) {
  const OwnerWriteKept umask(purpose);
  const mode_t bits = umask.mode_for(permissions);
  const path_walk::Opened made = open_unblocked(name, O_WRONLY | O_CREAT, purpose, bits, here_);
  if (made.fd < 0) return outcome_of(Request::Create, made.error);
  // One made by someone else since the open found nothing is left as it is.
  const Outcome answer = purpose == OpenFor::Replacing && made.made
                             ? settle_new_mode(made.fd, bits, group)
                             : Outcome::granted();
  ::close(made.fd);  // closed at once: whether it would block does not matter
  return answer;
}

Outcome LinuxPlatform::seek(FileHandle handle, std::int64_t offset) {
  if (retrying([&] { return ::lseek(handle, offset, SEEK_SET); }) < 0) {
    return outcome_of(Request::Seek, errno);
  }
  return Outcome::granted();
}

Transfer LinuxPlatform::read(FileHandle handle, void* into, std::size_t count) {
  const ssize_t n = retrying([&] { return ::read(handle, into, count); });
  if (n < 0) return {outcome_of(Request::Read, errno)};
  return {Outcome::granted(), static_cast<std::size_t>(n)};
}

Transfer LinuxPlatform::write_by_call(FileHandle handle, const void* from, std::size_t count) {
  return linux_writes::write_file(handle, from, count);
}

Outcome LinuxPlatform::cut(FileHandle handle) {
  const off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here < 0) return outcome_of(Request::Cut, errno);
  if (retrying([&] { return ::ftruncate(handle, here); }) < 0) {
    return outcome_of(Request::Cut, errno);
  }
  return Outcome::granted();
}

Outcome LinuxPlatform::close(FileHandle handle) {
  // After EINTR the handle is already gone on Linux; asking again could close
  // a handle that someone else has just been given.
  if (::close(handle) < 0 && errno != EINTR) return outcome_of(Request::Close, errno);
  return Outcome::granted();
}

// Standard output is not given another file during a run: asked once, and
// a failure stays the answer.
IdentityAnswer LinuxPlatform::console_identity() {
  if (!console_identity_asked_) {
    struct stat about {};
    if (!learn_about(STDOUT_FILENO, about, console_identity_.identity)) {
      console_identity_.outcome = outcome_of(Request::Open, errno);
    }
    console_identity_asked_ = true;
  }
  return console_identity_;
}

// The run never changes its directory: asked once, kept in a fixed buffer, so
// that asking allocates only the result.
std::pmr::string LinuxPlatform::current_directory() {
  if (!path_known_) {
    path_known_ = true;
    if (::getcwd(path_.data(), path_.size()) == nullptr) path_[0] = '\0';
  }
  return std::pmr::string(path_.data(), &memory());
}

std::pmr::memory_resource& LinuxPlatform::memory() {
  return memory_;
}

bool LinuxPlatform::has_memory_for_failures() {
  return memory_.has_spare();
}

// A pseudo-terminal's master end is a terminal too, but no key is typed
// into it: what comes out of it is what a program writes to the other end.
// A key wait there would wait for good.
bool LinuxPlatform::stdin_is_terminal() {
  unsigned int number = 0;
  return ::isatty(STDIN_FILENO) == 1 && ::ioctl(STDIN_FILENO, TIOCGPTN, &number) != 0;
}

bool LinuxPlatform::stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

int LinuxPlatform::terminal_columns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// All of the bytes, unless the handle refuses: on a handle left non-blocking
// a write may take part of them, or none until the reader catches up.
Outcome LinuxPlatform::write_console_by_call(const void* from, std::size_t count) {
  return linux_writes::write_console(from, count);
}

std::string_view LinuxPlatform::write_standard(StandardHandle handle, std::string_view bytes) {
  const int fd = handle == StandardHandle::Output ? STDOUT_FILENO : STDERR_FILENO;
  // A loop of its own (any other type than the console's): the answers are
  // written once.
  const auto write_once = [](int to, const void* from, std::size_t count) {
    return write_straight(to, from, count);
  };
  return linux_errno::reason_of(write_whole(fd, bytes.data(), bytes.size(), write_once).error);
}

// After EINTR the handle is gone already; EBADF, it never was open.
std::string_view LinuxPlatform::close_standard_output() {
  if (::close(STDOUT_FILENO) == 0 || errno == EINTR || errno == EBADF) return {};
  return linux_errno::reason_of(errno);
}

void LinuxPlatform::mute_terminal() {
  terminal_modes::mute(STDOUT_FILENO);
}

void LinuxPlatform::unmute_terminal() {
  terminal_modes::unmute();
}

// A quarter of a second, in which a signal that must put the terminal back
// still acts.
void LinuxPlatform::pause_briefly() {
  const watched_signals::Waker waker;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd woken{waker.fd(), POLLIN, 0};
    ::poll(&woken, 1, static_cast<int>(left.count()));
    terminal_modes::at_safe_point();
  }
}

void LinuxPlatform::discard_typed_keys() {
  foreground::discard_typed_keys(STDIN_FILENO);
}

void LinuxPlatform::read_one_key() {
  if (!terminal_modes::enter_key_wait(STDIN_FILENO)) return;
  key_reading::read_whole_key(STDIN_FILENO);
  terminal_modes::leave_key_wait();
}

void LinuxPlatform::prepare_process() {
  fill_closed_standard_handles();
  // The heap grows by what is asked and no more, so that with the address
  // space nearly gone a small block can still be had: the spare first.
  ::mallopt(M_TOP_PAD, 0);
  memory_.keep_spare();
  ignored_signals::ignore_write_signals();
}

void LinuxPlatform::break_keys_off() {
  ignored_signals::break_keys_off();
}

}  // namespace xmsg
