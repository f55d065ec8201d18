#pragma once

namespace xmsg {

// A standard handle may have been left non-blocking by another process (its
// status flags are shared with whoever else holds it, so they are not ours to
// change). Where a request on it answers EAGAIN, this waits until the handle
// is ready for `events` (POLLIN, POLLOUT), so the request can be made again.
// False when even waiting fails; then the request's own failure stands.
bool wait_until_ready(int fd, short events);

}  // namespace xmsg
