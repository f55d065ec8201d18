#include "main/answer_output.h"
#include "main/command_line.h"
#include "main/frame.h"
#include "platform/linux_platform.h"

// Arguments are ignored: the program always works on the current directory.
// Only --help or --version alone is answered, before anything else.
int main(int argc, char** argv) {
  xmsg::LinuxPlatform platform;
  if (const auto answer = xmsg::command_line_answer(argc, argv)) {
    return xmsg::write_answer(platform, *answer) ? 0 : 1;
  }
  return xmsg::run_program(platform);
}
