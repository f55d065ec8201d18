/*
 * Replaces the calling process with the program under test, directly or behind an emulator's
 * words, and sets or sends the signals around that. Each exec function gathers its words as
 * strings, points argv into them, and ends the process with status 127 if the exec comes back. A
 * child calls reset_signals before the exec, because ignored signals and the mask outlive it.
 */
#include "child_process.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

#ifndef XMSG_BINARY
#error "XMSG_BINARY must name the program under test"
#endif
#ifndef XMSG_EMULATOR
#define XMSG_EMULATOR ""
#endif

namespace xmsg::testing {

void exec_program(const std::vector<std::string>& args) {
  exec_program(args, XMSG_BINARY);
}

void exec_program(const std::vector<std::string>& args, const std::string& binary) {
  std::vector<std::string> words;
  std::istringstream emulator(XMSG_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  // With no emulator the list is still empty, so argv[0] becomes the plain name and execv gets the
  // path separately; otherwise the path must follow the emulator's words as its argument.
  words.emplace_back(words.empty() ? "xmsg" : binary);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of `words`, so `words` must not change after this loop.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(under_emulator() ? argv[0] : binary.c_str(), argv.data());
  ::_exit(127);
}

void exec_program_under(const std::vector<std::string>& before) {
  std::vector<std::string> words = before;
  std::istringstream emulator(XMSG_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.emplace_back(XMSG_BINARY);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

namespace {

class ReachableCopy {
 public:
  ReachableCopy() {
    namespace fs = std::filesystem;
    std::string pattern = "/tmp/xmsg-program-XXXXXX";
    // mkdtemp fills in the X's in place, so `pattern` holds the real name afterwards. It makes the
    // directory with mode 0700, which is why the permissions are widened next.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = pattern;
    fs::permissions(directory_, fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::others_read);
    path_ = directory_ + "/xmsg";
    fs::copy_file(XMSG_BINARY, path_);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~ReachableCopy() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
};

}  // namespace

const std::string& program_for_other_users() {
  // Made at the first call and removed by its destructor at normal exit; a child that leaves by
  // exec or _exit does not remove it.
  static const ReachableCopy copy;
  return copy.path();
}

bool under_emulator() {
  return XMSG_EMULATOR[0] != '\0';
}

// Through the kernel itself: the C library refuses signals 32 and 33, which
// a build environment may leave ignored or blocked. An action all zero is
// the default one in every architecture's layout, and the set's size is the
// kernel's (16 bytes on mips, 8 elsewhere).
void reset_signals() {
  // Rounds up to whole 64-bit words: _NSIG 65 gives (64 + 63) / 64 = 1 word, 8 bytes; 128 gives
  // 190 / 64 = 2 words, 16 bytes.
  constexpr std::size_t kSetBytes = ((_NSIG - 1 + 63) / 64) * 8;
  const unsigned char zero[64] = {};
  for (int signal = 1; signal < _NSIG; ++signal) {
    // The kernel refuses a new action for these two.
    if (signal != SIGKILL && signal != SIGSTOP) {
      ::syscall(SYS_rt_sigaction, signal, zero, nullptr, kSetBytes);
    }
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, zero, nullptr, kSetBytes);
}

namespace {

void check(pid_t pid) {
  if (pid <= 0) throw std::runtime_error("no process to signal: " + std::to_string(pid));
}

}  // namespace

void signal_process(pid_t pid, int signal) {
  check(pid);
  ::kill(pid, signal);
}

void signal_group(pid_t group, int signal) {
  check(group);
  ::kill(-group, signal);
}

}  // namespace xmsg::testing
