#pragma once

namespace xmsg::terminal_modes {

// The one owner of the terminal's modes, and of the handlers of the signals
// that must put them back. The rules:
//
// - The terminal is in one of three states: free, the layout hold (no echo,
//   no flush on the break keys, no Ctrl-S pause) or the key wait (the hold,
//   and one key at a time without the break keys). The key wait is taken
//   straight from the hold, with no moment of echo between.
// - While the terminal is held or waited on, every signal whose default
//   action ends the process, and that the caller did not set to be ignored,
//   first puts back what was changed, then takes its default action, so the
//   exit status still names it. Ctrl-Z puts back and stops; continued, the
//   state is taken again.
// - The modes are touched only while the process is in the foreground. A
//   handler or the end that finds it in the background leaves them to the
//   shell, and is never stopped by SIGTTOU.
// - After any stop and continuation the state is taken again as soon as the
//   process is in the foreground: on SIGCONT, and at the next console write
//   (`bg` then `fg` sends no signal).
// - Only the flags that were changed are put back, each to what it was found
//   as, so that another program's change to other settings stays.
// - Where a signal that must put the terminal back cannot be caught, the
//   terminal is not held at all.
//
// The handlers act on the terminal themselves, since each comes where the
// main flow cannot: the process ends or stops inside the handler, and a
// continuation may find it waiting in the key read.
//
// The events, and the state each leaves (in the foreground; in the
// background the modes stay the shell's and only the state is noted):
//
//   event                 state after    the terminal's modes
//   hold_layout           hold           the hold's, found ones noted
//   release_layout        free           put back as found
//   enter_key_wait        key wait       the key wait's, from the hold's
//   leave_key_wait        as before      hold's again, or put back if free
//   SIGTSTP               as before      put back, then stopped
//   SIGCONT               as before      the state's taken again
//   console write         as before      taken again if a continuation
//                                        left them untaken
//   ending signal         (ends)         put back, then the default action

// Nothing happens when fd is not a terminal.
void hold_layout(int fd);
void release_layout();
// Called at each console write: takes the state again where a continuation
// in the foreground left it untaken.
void keep_up();

// The key wait on the terminal that fd reads; another one held is let go
// first. False when fd's modes cannot be had, so that no key can be read
// one at a time: then the terminal is left free.
bool enter_key_wait(int fd);
// Back to the state before the key wait: the hold, or free.
void leave_key_wait();

}  // namespace xmsg::terminal_modes
