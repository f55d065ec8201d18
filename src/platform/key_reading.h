#pragma once

namespace xmsg::key_reading {

// Reads one key press from a terminal in the key wait's modes (a key at a
// time), a key that sends several bytes (an arrow key) whole, and drops
// what was typed with it. Also on a handle left non-blocking. Allocates
// nothing.
void read_whole_key(int fd);

}  // namespace xmsg::key_reading
