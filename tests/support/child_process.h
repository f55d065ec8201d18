#pragma once

// The program as a child of the tests: starting it, the signal state it
// starts with, and signalling it.

#include <sys/types.h>

#include <string>
#include <vector>

namespace xmsg::testing {

// Becomes the real xmsg binary with these arguments after its name, through
// the emulator where the tests run on another architecture's emulator.
[[noreturn]] void exec_program(const std::vector<std::string>& args);
// The same with another copy of the program.
[[noreturn]] void exec_program(const std::vector<std::string>& args, const std::string& binary);

// Becomes the program run by another one (strace and its arguments): the
// words of `before`, then the program.
[[noreturn]] void exec_program_under(const std::vector<std::string>& before);

// A copy of the program that any user may run, wherever the build tree lies
// (a home directory that others cannot enter): made once, removed at exit.
const std::string& program_for_other_users();

// Whether the program runs under an emulator (qemu-user): a few tests need
// what an emulator cannot give, and are skipped there.
bool under_emulator();

// For a child about to exec the program: dispositions and the mask are
// inherited across exec, and the program must meet the defaults, whatever
// the test runner was started with.
void reset_signals();

// Signals a process, or a process group, that a test has found. A number that
// names no single process (0 or below, as tcgetpgrp gives when there is no
// job) would reach the test runner's own group or every process: it throws,
// and so fails the test, instead.
void signal_process(pid_t pid, int signal);
void signal_group(pid_t group, int signal);

}  // namespace xmsg::testing

// Skips the test under an emulator, saying why.
#define XMSG_SKIP_UNDER_EMULATOR(why) \
  if (::xmsg::testing::under_emulator()) GTEST_SKIP() << "under an emulator: " << (why)
