#pragma once

#include <string>
#include <vector>

namespace xmsg::testing {

// Becomes the real xmsg binary with these arguments after its name, through
// the emulator where the tests run on another architecture's emulator.
[[noreturn]] void exec_program(const std::vector<std::string>& args);
// The same with another copy of the program.
[[noreturn]] void exec_program(const std::vector<std::string>& args, const std::string& binary);

// A copy of the program that any user may run, wherever the build tree lies
// (a home directory that others cannot enter): made once, removed at exit.
const std::string& program_for_other_users();

// Whether the program runs under an emulator (qemu-user): a few tests need
// what an emulator cannot give, and are skipped there.
bool under_emulator();

}  // namespace xmsg::testing

// Skips the test under an emulator, saying why.
#define XMSG_SKIP_UNDER_EMULATOR(why) \
  if (::xmsg::testing::under_emulator()) GTEST_SKIP() << "under an emulator: " << (why)
