#include "main/command_line.h"
#include "main/frame.h"
#include "platform/linux_platform.h"

// Arguments are ignored: the program always works on the current directory.
// Only --help or --version alone is answered, before anything else.
int main(int argc, char** argv) {
  xmsg::LinuxPlatform platform;
  if (const auto answer = xmsg::command_line_answer(argc, argv)) {
    platform.write_console(answer->data(), answer->size());
    return 0;
  }
  return xmsg::run_program(platform);
}
