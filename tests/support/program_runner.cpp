/*
 * Runs the program under test in a child process and collects how it ended and what it wrote. The
 * parent first makes the handle for standard output, then forks; the child sets up directory,
 * handles, environment, user and limits in a fixed order and becomes the program. The parent
 * meanwhile waits in one of three loops, for a plain run, a slow pipe or a flood of break keys,
 * each of which kills the program once when its time is up and goes on until it is reaped. A setup
 * step that fails in the child ends it with status 126.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace xmsg::testing {
namespace {

// Sets the soft and the hard limit alike, so that an unprivileged program cannot raise its own
// again. Runs in the child, where _exit leaves the test's exit handlers and unwritten buffers
// alone.
void limit(int resource, long value) {
  const rlimit l{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  if (::setrlimit(resource, &l) != 0) ::_exit(126);
}

// The suffix is added to the directory's own path, so "/tmp/x" gives "/tmp/x.stderr": the file
// lies beside the directory and the program does not find it among its files.
std::string stderr_capture(const ScratchDir& dir) {
  return dir.path().string() + ".stderr";
}

// Every other handle of the test's is closed. Sources are moved above the
// numbers they go to first, so that none is overwritten before it is given.
void give_inherited(const std::vector<std::pair<int, int>>& inherited) {
  // Numbers given to the program must lie below this, since everything from here up is closed at
  // the end.
  constexpr int kAside = 1000;
  std::vector<int> aside;
  // For the pairs (5, 6) and (6, 5), giving 5 as 6 directly would destroy the test's 6 before it
  // is copied; with both first copied to 1000 and above, the order no longer matters. F_DUPFD
  // fails when the limit on open files is 1000 or less, which shows as status 126 below.
  for (const auto& [from, to] : inherited) aside.push_back(::fcntl(from, F_DUPFD, kAside));
  ::close_range(3, kAside - 1, 0);
  for (std::size_t i = 0; i < inherited.size(); ++i) {
    if (aside[i] < 0 || ::dup2(aside[i], inherited[i].second) < 0) ::_exit(126);
  }
  ::close_range(kAside, ~0U, 0);
}

// The order matters: files are opened and handles moved before the user and the limits change,
// because the later state might forbid it. A low max_open_files, for one, would make the copies at
// 1000 in give_inherited fail.
[[noreturn]] void become_program(const ScratchDir& dir, const RunOptions& options, int out_fd) {
  if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
  // An empty directory can be removed while a process stands in it; the process keeps it as its
  // working directory, though it has no name any more.
  if (options.in_removed_directory && (::mkdir("gone", 0700) != 0 || ::chdir("gone") != 0 ||
                                       ::rmdir((dir / "gone").c_str()) != 0)) {
    ::_exit(126);
  }
  const int in_fd = ::open("/dev/null", O_RDONLY);
  if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0) ::_exit(126);
  const int err_fd = options.capture_stderr
                         ? ::open(stderr_capture(dir).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                         : ::open("/dev/null", O_WRONLY);
  // The first copies of these handles, where numbered 3 or more, go away in give_inherited; 0, 1
  // and 2 stay.
  if (err_fd < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
  give_inherited(options.inherited);
  // Comes after the handles are given, so that a standard handle set up above can be taken away
  // again.
  for (const int fd : options.closed) ::close(fd);
  if (options.umask) ::umask(*options.umask);
  // putenv keeps the pointer instead of copying the text, so the strings must live until the exec;
  // options does.
  for (const std::string& setting : options.env) ::putenv(const_cast<char*>(setting.c_str()));
  reset_signals();
  // Groups first, then gid, then uid: once the uid is given up, the process may no longer change
  // the other two.
  if (options.as_nobody) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(126);
    }
  }
  if (options.max_file_size) limit(RLIMIT_FSIZE, *options.max_file_size);
  if (options.max_open_files) limit(RLIMIT_NOFILE, *options.max_open_files);
  if (options.max_memory) limit(RLIMIT_AS, *options.max_memory);
  // exec_program does not return, so the line below is reached only when as_nobody is off.
  if (options.as_nobody) exec_program(options.args, program_for_other_users());
  exec_program(options.args);
}

// The memory of a process that only sleeps, at address 0, which is never
// mapped: every write there fails with EIO.
int failing_device() {
  // Forked on the first call and shared by later ones. If the fork fails, the path names process
  // -1, the open fails, and run_binary reports it.
  static const pid_t sleeper = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      // Holds nothing open and goes with the tests.
      ::close_range(0, ~0U, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) ::pause();
    }
    return child;
  }();
  return ::open(("/proc/" + std::to_string(sleeper) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
}

int data_file_as_output(const ScratchDir& dir, const std::string& name, int flags,
                        std::int64_t offset) {
  const int fd = ::open((dir / name).c_str(), flags | O_CLOEXEC, 0644);
  // The offset belongs to the open file, which the child's copies share, so the program starts at
  // this place in the file.
  if (fd >= 0 && ::lseek(fd, offset, SEEK_SET) != offset) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The reading end comes back in `reader`.
int slow_pipe(int& reader) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  // Non-blocking mode also belongs to the open file, so the program gets it with its handle. The
  // reading end is left blocking; drain polls before it reads.
  if (::fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0 ||
      ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK) != 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  reader = ends[0];
  return ends[1];
}

// Reads the pipe until the program has ended and the pipe is empty.
std::string drain(int reader, pid_t child, std::chrono::milliseconds limit, int& status,
                  bool& timed_out) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  for (;;) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      char chunk[65536];
      const ssize_t n = ::read(reader, chunk, sizeof chunk);
      if (n > 0) {
        got.append(chunk, static_cast<std::size_t>(n));
        // Goes back for more before looking at the child, so that waiting output is taken first.
        continue;
      }
      // End of file comes when the last writing end is closed, which is why run_binary closes its
      // own copy. Before the child is reaped it is not enough, as status would not be set yet.
      if (n == 0 && ended) return got;
    }
    if (!ended && ::waitpid(child, &status, WNOHANG) == child) ended = true;
    if (!ended && !timed_out && std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      ::kill(child, SIGKILL);
    }
  }
}

int output_fd(const ScratchDir& dir, const RunOptions& options, const std::string& capture,
              int& reader) {
  switch (options.out) {
    case Stdout::File:
      return ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    case Stdout::DevFull:
      return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    // With no reader left, a write raises SIGPIPE, or fails with EPIPE where that signal is
    // ignored.
    case Stdout::ClosedPipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
      ::close(ends[0]);
      return ends[1];
    }
    case Stdout::FailingDevice:
      return failing_device();
    case Stdout::Input:
      return data_file_as_output(dir, "msg.dat", O_RDWR, options.console_offset);
    case Stdout::Named:
      return data_file_as_output(dir, options.console_name, options.console_flags,
                                 options.console_offset);
    case Stdout::SlowPipe:
      return slow_pipe(reader);
  }
  return -1;
}

// A program that hangs is killed, so that the test fails instead.
int wait_at_most(pid_t child, std::chrono::milliseconds limit, bool& timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return status;
    if (!timed_out && std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      ::kill(child, SIGKILL);
    }
    ::usleep(1000);
  }
}

// Waits for the banner in the capture, then sends the break keys until the
// program has ended (run_binary has checked the process id).
int flood_break_keys(pid_t child, const std::string& capture, std::chrono::milliseconds limit,
                     bool& timed_out) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool banner = false;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child || (done < 0 && errno != EINTR)) return status;
    if (!banner) banner = read_file(capture).starts_with("converting");
    // The child has not been reaped at this point, so its process id cannot have passed to another
    // process.
    if (banner) {
      ::kill(child, SIGINT);
      ::kill(child, SIGQUIT);
    }
    if (!timed_out && std::chrono::steady_clock::now() > deadline) {
      timed_out = true;
      ::kill(child, SIGKILL);
    }
  }
}

}  // namespace

RunResult run_binary(const ScratchDir& dir, const RunOptions& options) {
  const std::string capture = dir.path().string() + ".stdout";
  int reader = -1;
  const int out_fd = output_fd(dir, options, capture, reader);
  if (out_fd < 0) throw std::runtime_error("cannot make standard output");
  // Made here, once: the child only execs it.
  if (options.as_nobody) program_for_other_users();
  const pid_t child = ::fork();
  if (child == 0) become_program(dir, options, out_fd);
  ::close(out_fd);
  // Waiting for or killing process -1 would reach every process.
  if (child < 0) throw std::runtime_error("cannot start the program");
  RunResult result;
  int status = 0;
  // Runs to its end before the wait begins; the time limit counts from after it.
  if (options.beside) options.beside(child);
  if (options.flood_break_keys) {
    status = flood_break_keys(child, capture, options.time_limit, result.timed_out);
  } else if (reader >= 0) {
    // The delay is not part of the time limit: with 1000 ms here and a limit of 60000 ms, a
    // hanging program is killed after about 61 seconds.
    std::this_thread::sleep_for(options.reader_delay);
    result.output = drain(reader, child, options.time_limit, status, result.timed_out);
    ::close(reader);
  } else {
    status = wait_at_most(child, options.time_limit, result.timed_out);
  }
  // Exit status 3 gives exited true, status 3, signal 0; death by SIGKILL gives exited false,
  // status -1, signal 9.
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (options.out == Stdout::File) {
    result.output = read_file(capture);
    ::unlink(capture.c_str());
  }
  if (options.capture_stderr) {
    result.error_output = read_file(stderr_capture(dir));
    ::unlink(stderr_capture(dir).c_str());
  }
  return result;
}

}  // namespace xmsg::testing
