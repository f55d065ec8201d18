/*
 * Builds the argument list for the program under test, with the emulator's words in front where
 * one is set, and replaces the calling process with it.
 */
#include "program_start.h"

#include <unistd.h>

#include <sstream>

#ifndef XMSG_BINARY
#error "XMSG_BINARY must name the program under test"
#endif
#ifndef XMSG_EMULATOR
#define XMSG_EMULATOR ""
#endif

namespace xmsg::testing {

void exec_program(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::istringstream emulator(XMSG_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  // An emulator set as "emu -L /root" gives emu, -L, /root, the binary's path, then args. Without
  // one, the path goes to execv and this word is just argv[0].
  words.emplace_back(words.empty() ? "xmsg" : XMSG_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers reach into words, which must not change from here on.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(under_emulator() ? argv[0] : XMSG_BINARY, argv.data());
  ::_exit(127);
}

bool under_emulator() {
  return XMSG_EMULATOR[0] != '\0';
}

}  // namespace xmsg::testing
