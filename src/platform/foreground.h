#pragma once

#include <termios.h>

namespace xmsg::foreground {

// A terminal is changed only while the process is in its foreground: a
// change from the background would stop the process with SIGTTOU, and would
// take the terminal from the shell. A terminal that is not the session's
// controlling one (started with setsid, say) has no job control: it counts
// as in the foreground. All of these are safe in a signal handler.
bool in_foreground(int fd);

// Each false when the process is in the background, or the change failed.
// Should the process be sent to the background meanwhile, the change is
// refused instead of stopping it.
bool set_modes(int fd, const termios& modes);
bool discard_typed_keys(int fd);

}  // namespace xmsg::foreground
