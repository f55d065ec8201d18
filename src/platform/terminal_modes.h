#pragma once

namespace xmsg::terminal_modes {

// The one owner of the terminal's modes while the program uses it. The
// rules:
//
// - The terminal is as found, muted while a run draws on it (typed keys not
//   echoed, the break keys not flushing what was typed), or in the key wait
//   (muted, and one key at a time, with no signal keys and no flow control,
//   so that any key is a key). The key wait is entered straight from the
//   muted terminal, with no moment of echo between.
// - While the program's modes are on the terminal, the signals that end or
//   stop the process wait, blocked, for a point where the main flow may act
//   (each console write, and the waits of the key wait): there it puts the
//   modes back and lets the signal take its default action. Nothing is done
//   to the terminal from a handler, but by the handler of a fault the
//   process causes itself (SIGSEGV and the like), which cannot wait.
// - A stop puts the modes back and throws away the keys typed unseen, so
//   that the shell reads what the user sees; a normal end keeps them for
//   the next program. Continued in the foreground, the modes are set again
//   at the next such point; in the background the terminal is the shell's,
//   and signals act as for any program (SIGTTOU under `stty tostop`).
// - The modes are changed only in the foreground: a change that finds the
//   process sent to the background is refused, and never stops it.
// - Only what this run changed, and is still as it set it, is put back, to
//   what it was found as. So another program's change stays, and runs that
//   share a terminal, ending in any order, leave it as before the first: a
//   run that finds another's modes changes nothing, so puts back nothing.
// - Flow control (Ctrl-S, Ctrl-Q) stays as found while a run draws: where
//   it was on, the keys pause and go on as with any program, and never
//   reach the next one as bytes. A signal that comes while output is paused
//   acts once it goes on.

// Nothing happens when fd is not a terminal.
void mute(int fd);
void unmute();

// The key wait on the terminal that fd reads; another one muted is put back
// first. False when fd's modes cannot be had, so that no key can be read
// one at a time: then the terminal is left as found.
bool enter_key_wait(int fd);
// Back to the muted terminal, or as found if it was not muted.
void leave_key_wait();

namespace safe_points {
// Whether the terminal is muted or in the key wait: only then has a safe
// point anything to do.
extern bool in_use;
void act();
}  // namespace safe_points

// A point where the main flow may stop or end: acts on the signals that
// came, and sets the modes again where a stop or the shell took them. In
// line, since every console write is one: while the terminal is as found,
// nothing else lies between the loop that prints and the request.
inline void at_safe_point() {
  if (safe_points::in_use) safe_points::act();
}
// The program's modes are on the terminal now, so a wait must also end for
// a signal.
bool modes_on();

}  // namespace xmsg::terminal_modes
