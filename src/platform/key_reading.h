#pragma once

namespace xmsg::key_reading {

// Reads one key press from a terminal in the key wait's modes (a key at a
// time): a key that sends several bytes (an arrow key) whole, and drops
// what was typed or pasted with it. Also on a handle left non-blocking.
// The signals that must put the terminal back act while it waits. Ends
// without a key where none can come. Allocates nothing.
void read_whole_key(int fd);

}  // namespace xmsg::key_reading
