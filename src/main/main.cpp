#include "main/frame.h"
#include "platform/linux_platform.h"

// Arguments are ignored: the program always works on the current directory.
int main() {
  xmsg::LinuxPlatform platform;
  return xmsg::run_program(platform);
}
