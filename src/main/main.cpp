#include "main/command_line.h"
#include "main/frame.h"
#include "platform/answer_output.h"
#include "platform/linux_platform.h"

// Arguments are ignored: the program always works on the current directory.
// Only --help or --version alone is answered, before anything else.
int main(int argc, char** argv) {
  if (const auto answer = xmsg::command_line_answer(argc, argv)) {
    return xmsg::write_answer(*answer) ? 0 : 1;
  }
  xmsg::LinuxPlatform platform;
  return xmsg::run_program(platform);
}
