#include "platform/linux_platform.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>

#include "platform/errno_mapping.h"
#include "platform/terminal.h"

namespace xmsg {
namespace {

using linux_errno::outcome_of;
using linux_errno::Request;

// EINTR is not an answer: the request is made again.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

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

// A removed current directory makes every name in it "path not found".
bool current_directory_is_gone() {
  struct stat here {};
  return ::stat(".", &here) != 0 || here.st_nlink == 0;
}

bool is_directory(int fd) {
  struct stat about {};
  return ::fstat(fd, &about) == 0 && S_ISDIR(about.st_mode);
}

}  // namespace

OpenResult LinuxPlatform::open(const std::string& name, Access access) {
  const int fd =
      retrying([&] { return ::open(name.c_str(), flags_of(access) | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && current_directory_is_gone()) {
      return {Outcome::refused(Refusal::PathNotFound)};
    }
    return {outcome_of(Request::Open, error)};
  }
  // Linux lets a directory be opened for reading; a data file it is not.
  if (is_directory(fd)) {
    ::close(fd);
    return {Outcome::refused(Refusal::AccessDenied)};
  }
  return {Outcome::granted(), fd};
}

Outcome LinuxPlatform::create(const std::string& name) {
  const int fd = retrying(
      [&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666); });
  if (fd < 0) return outcome_of(Request::Create, errno);
  ::close(fd);
  return Outcome::granted();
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

Transfer LinuxPlatform::write(FileHandle handle, const void* from, std::size_t count) {
  const ssize_t n = retrying([&] { return ::write(handle, from, count); });
  if (n >= 0) return {Outcome::granted(), static_cast<std::size_t>(n)};
  // A full disk or a file-size limit: nothing of this block was written.
  if (linux_errno::means_no_room(errno)) return {Outcome::granted(), 0};
  return {outcome_of(Request::Write, errno)};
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

std::optional<FileIdentity> LinuxPlatform::identity(FileHandle handle) {
  struct stat about {};
  if (::fstat(handle, &about) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(about.st_dev),
                      static_cast<std::uint64_t>(about.st_ino)};
}

std::string LinuxPlatform::current_directory() {
  std::unique_ptr<char, decltype(&::free)> path(::getcwd(nullptr, 0), &::free);
  return path ? std::string(path.get()) : std::string();
}

std::pmr::memory_resource& LinuxPlatform::memory() {
  return *std::pmr::new_delete_resource();
}

bool LinuxPlatform::stdin_is_terminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool LinuxPlatform::stdout_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

TerminalGeometry LinuxPlatform::terminal_geometry() {
  TerminalGeometry geometry;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    geometry.columns = size.ws_col;
    geometry.rows = size.ws_row;
  }
  // Answers come back on the input side of the terminal.
  const int in_fd = ::isatty(STDIN_FILENO) == 1 ? STDIN_FILENO : STDOUT_FILENO;
  geometry.cursor = terminal::query_cursor(in_fd, STDOUT_FILENO);
  return geometry;
}

void LinuxPlatform::write_console(const void* from, std::size_t count) {
  [[maybe_unused]] const ssize_t ignored =
      retrying([&] { return ::write(STDOUT_FILENO, from, count); });
}

void LinuxPlatform::pause_briefly() {
  timespec quarter{0, 250'000'000};
  while (::nanosleep(&quarter, &quarter) != 0 && errno == EINTR) {
  }
}

void LinuxPlatform::discard_typed_keys() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

void LinuxPlatform::read_one_key() {
  terminal::read_key(STDIN_FILENO);
}

void LinuxPlatform::prepare_process() {
  // A file-size limit must answer as a full disk, and a closed pipe on standard
  // output must only lose console output; neither may end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

void LinuxPlatform::break_keys_off() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &saved_interrupt_);
  ::sigaction(SIGQUIT, &ignore, &saved_quit_);
  break_keys_saved_ = true;
}

void LinuxPlatform::break_keys_restore() {
  if (!break_keys_saved_) return;
  // The run is over and the process ends next: a key pressed in these last
  // moments must not turn a finished run into a killed one. Blocked, it stays
  // pending and goes away with the process.
  sigset_t keys;
  sigemptyset(&keys);
  sigaddset(&keys, SIGINT);
  sigaddset(&keys, SIGQUIT);
  ::sigprocmask(SIG_BLOCK, &keys, nullptr);
  ::sigaction(SIGINT, &saved_interrupt_, nullptr);
  ::sigaction(SIGQUIT, &saved_quit_, nullptr);
  break_keys_saved_ = false;
}

}  // namespace xmsg
