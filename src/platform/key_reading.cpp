#include "platform/key_reading.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/foreground.h"
#include "platform/handle_ready.h"
#include "platform/terminal_modes.h"
#include "platform/watched_signals.h"

namespace xmsg::key_reading {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Room for a key of several bytes (an arrow key), or a good part of a paste.
using KeyBytes = std::array<char, 512>;

// What the wait found on the terminal.
enum class Input : std::uint8_t { None, Bytes, HungUp };

// With the program's modes on, the wait also ends for a signal that must
// act, and now and then so that modes another run on the terminal put back
// are set again; then it is waited on anew. Without them the read is made
// as any program makes it.
Input wait_for_input(int fd, const watched_signals::Waker& waker) {
  if (!terminal_modes::modes_on()) return Input::Bytes;
  std::array<pollfd, 2> wanted{{{fd, POLLIN, 0}, {waker.fd(), POLLIN, 0}}};
  const int ready = ::poll(wanted.data(), wanted.size(), 100);
  if (ready <= 0 || wanted[0].revents == 0) return Input::None;
  if ((wanted[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Input::HungUp;
  // Lines another run's modes left unfinished are no bytes yet: a read in
  // them would wait in the kernel, out of reach of the modes' repair.
  int waiting = 0;
  return ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting > 0 ? Input::Bytes : Input::None;
}

// Waits for the first bytes of a key. Without the program's modes on (sent
// to the background) the read is made as any program makes it: SIGTTIN
// stops the process, and the continue breaks into the read. With them, a
// read finds what there is and never waits (the key wait's modes ask for
// no byte at least), so that another run reading the same terminal, which
// took what woke both, leaves this one waiting here. False when no key can
// come: the terminal hung up, or reads nothing but end of file.
bool read_first(int fd, KeyBytes& key) {
  const watched_signals::Waker waker;
  for (;;) {
    terminal_modes::at_safe_point();
    const Input input = wait_for_input(fd, waker);
    if (input == Input::None) continue;
    const bool ours = terminal_modes::modes_on();
    const ssize_t n = ::read(fd, key.data(), key.size());
    if (n > 0) return true;
    if (n == 0 && ours && input != Input::HungUp) continue;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !wait_until_ready(fd, POLLIN)) return false;
  }
}

// The rest of a key of several bytes follows within moments, and a paste
// keeps coming: read until the terminal has been quiet a while, at most a
// second in all.
void read_what_follows(int fd, KeyBytes& key) {
  const auto end = Clock::now() + milliseconds(1000);
  auto quiet_from = Clock::now() + milliseconds(30);
  for (;;) {
    const auto until = std::min(end, quiet_from);
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::read(fd, key.data(), key.size());
    if (n > 0) {
      quiet_from = Clock::now() + milliseconds(30);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      return;
    }
  }
}

}  // namespace

void read_whole_key(int fd) {
  KeyBytes key{};
  if (!read_first(fd, key)) return;
  read_what_follows(fd, key);
  foreground::discard_typed_keys(fd);
}

}  // namespace xmsg::key_reading
