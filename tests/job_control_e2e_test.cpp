// The terminal under job control and signals: stopped, continued in the
// background or the foreground, killed during a run or the key wait. Each
// run is a job under a session leader that acts as a shell.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <vector>

#include "bytes.h"
#include "child_process.h"
#include "conversion_model.h"
#include "program_runner.h"
#include "pty_session.h"

namespace xmsg::testing {
namespace {

using namespace std::chrono_literals;

// Pumps the terminal until the condition holds; false on timeout.
bool wait_for(PtySession& pty, const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = 5s) {
  for (auto waited = 0ms; waited < timeout; waited += 10ms) {
    if (condition()) return true;
    pty.read_for(10ms);
  }
  return condition();
}

bool muted(const termios& modes) {
  return (modes.c_lflag & ECHO) == 0 && (modes.c_lflag & NOFLSH) != 0;
}

// Stops the job and waits until the leader has the terminal back.
void stop(PtySession& pty, pid_t job, bool by_ctrl_z) {
  if (by_ctrl_z) {
    pty.send("\x1a");
  } else {
    signal_group(job, SIGSTOP);
  }
  ASSERT_TRUE(wait_for(pty, [&] { return process_is_stopped(job); })) << "not stopped";
  ASSERT_TRUE(wait_for(pty, [&] { return pty.foreground_job() != job; }));
}

pid_t job_after_banner(PtySession& pty) {
  EXPECT_TRUE(pty.read_until("converting\r\n", 5s)) << hex_dump(pty.output());
  return pty.foreground_job();
}

void expect_exact_end(PtySession& pty, const LongRun& run) {
  ASSERT_EQ(pty.wait_exit(60s), 0);
  EXPECT_BYTES(run.dir.read("newmsg.dat"), run.input);
  EXPECT_BYTES(pty.output(), screen_text(run.input));
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// `kill %1` on a stopped job: SIGTERM, then SIGCONT. The job is in the
// background then and must end at once, leaving the shell's modes alone.
TEST(JobControl, StoppedThenKilledEndsByTheSignal) {
  for (const bool restores : {false, true}) {
    SCOPED_TRACE(restores ? "a shell that restores its modes" : "a shell that restores nothing");
    LongRun run;
    PtySession pty(run.dir, {.as_job = true, .shell_restores_modes = restores});
    const pid_t job = job_after_banner(pty);
    stop(pty, job, true);
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    signal_group(job, SIGTERM);
    signal_group(job, SIGCONT);
    EXPECT_EQ(pty.wait_exit(10s), 128 + SIGTERM) << "still stopped: " << process_is_stopped(job);
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

// `bg`: the run finishes in the background and ends by itself.
TEST(JobControl, ContinuedInTheBackgroundTheRunEndsByItself) {
  LongRun run;
  PtySession pty(run.dir, {.as_job = true});
  const pid_t job = job_after_banner(pty);
  stop(pty, job, true);
  signal_group(job, SIGCONT);
  expect_exact_end(pty, run);
}

struct ContinuationCase {
  const char* name;
  bool by_ctrl_z;
  std::function<void(PtySession&, pid_t)> continue_in_foreground;
};

void fg(PtySession& pty, pid_t job) {
  pty.give_terminal_to_job(job);
  signal_group(job, SIGCONT);
}

// Back in the foreground, typed keys are not shown.
TEST(JobControl, ContinuedInTheForegroundTheTerminalIsMutedAgain) {
  const ContinuationCase cases[] = {
      {"Ctrl-Z, then fg", true, fg},
      {"SIGSTOP, then fg", false, fg},
      {"Ctrl-Z, bg, then fg, which sends no signal", true,
       [](PtySession& pty, pid_t job) {
         signal_group(job, SIGCONT);
         pty.read_for(20ms);
         pty.give_terminal_to_job(job);
       }},
  };
  for (const ContinuationCase& c : cases) {
    SCOPED_TRACE(c.name);
    LongRun run;
    PtySession pty(run.dir, {.as_job = true, .shell_restores_modes = true});
    const pid_t job = job_after_banner(pty);
    stop(pty, job, c.by_ctrl_z);
    ASSERT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    c.continue_in_foreground(pty, job);
    ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()) || !pty.running(); }));
    ASSERT_TRUE(pty.running()) << "the run ended before the test could type";
    const std::string typed = "ls\r";
    pty.send(typed);
    expect_exact_end(pty, run);
    EXPECT_EQ(pty.unread_input(), static_cast<int>(typed.size()));
  }
}

// Each way of stopping a run puts the terminal back as found, and throws
// away the keys typed unseen, so that the shell reads only what the user
// sees. Brought back, the run is muted again and ends exactly.
TEST(JobControl, EachStopPutsTheTerminalBackAndDropsWhatWasTypedUnseen) {
  struct Case {
    const char* name;
    std::function<void(PtySession&, pid_t)> stop;
  };
  const auto by_signal = [](int signal) {
    return [signal](PtySession&, pid_t job) { signal_group(job, signal); };
  };
  const Case cases[] = {
      {"Ctrl-Z", [](PtySession& pty, pid_t) { pty.send("\x1a"); }},
      {"SIGTSTP by kill", by_signal(SIGTSTP)},
      {"SIGTTIN by kill", by_signal(SIGTTIN)},
      {"SIGTTOU by kill", by_signal(SIGTTOU)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongRun run;
    PtySession pty(run.dir, {.as_job = true});
    const pid_t job = job_after_banner(pty);
    ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()); }));
    pty.send("ls");
    ASSERT_TRUE(wait_for(pty, [&] { return pty.unread_input() == 2; }));
    c.stop(pty, job);
    ASSERT_TRUE(wait_for(pty, [&] { return process_is_stopped(job); })) << "not stopped";
    ASSERT_TRUE(wait_for(pty, [&] { return pty.foreground_job() != job; }));
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    EXPECT_EQ(pty.unread_input(), 0) << "keys typed unseen are left for the shell";
    fg(pty, job);
    ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()) || !pty.running(); }));
    expect_exact_end(pty, run);
  }
}

// A job-control shell or a supervisor sends SIGTSTP and SIGCONT at once: the
// continue cancels the stop, or ends it, and the run goes on. Each round
// starts muted in the foreground.
TEST(JobControl, AStopFollowedAtOnceByAContinueLeavesTheRunGoing) {
  LongRun run(256);
  PtySession pty(run.dir, {.as_job = true});
  const pid_t job = job_after_banner(pty);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    if (pty.foreground_job() != job) pty.give_terminal_to_job(job);
    ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()); }));
    signal_group(job, SIGTSTP);
    signal_group(job, SIGCONT);
    ASSERT_TRUE(wait_for(
        pty, [&] { return !process_is_stopped(job); }, 2s))
        << "left stopped after a stop and a continue";
    pty.read_for(20ms);
  }
  pty.give_terminal_to_job(job);
  expect_exact_end(pty, run);
}

// Under `stty tostop` a run continued in the background stops at its next
// dot, by SIGTTOU, as any program writing to the terminal does; it does not
// spin. Brought back, it ends exactly.
TEST(JobControl, UnderTostopTheRunContinuedInTheBackgroundStops) {
  LongRun run;
  PtySession pty(run.dir, {.as_job = true, .local_flags_on = TOSTOP});
  const pid_t job = job_after_banner(pty);
  ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()); }));
  stop(pty, job, true);
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  signal_group(job, SIGCONT);
  ASSERT_TRUE(wait_for(pty, [&] { return pty.stops_seen().size() == 2; }))
      << "continued in the background, it never stopped again";
  EXPECT_EQ(pty.stops_seen(), (std::vector<int>{SIGTSTP, SIGTTOU}));
  const long ticks = process_cpu_ticks(job);
  pty.read_for(500ms);
  EXPECT_TRUE(process_is_stopped(job));
  EXPECT_EQ(process_cpu_ticks(job), ticks) << "it spins instead of staying stopped";
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  fg(pty, job);
  expect_exact_end(pty, run);
}

// Two runs on one terminal, the second started in the same job once the
// first has muted it (as xargs -P starts them): whichever ends last, the
// terminal is left as it was before the first. The dots of the two mix, so
// only their number is compared; the files are compared whole.
TEST(JobControl, TwoRunsOnOneTerminalLeaveItAsFound) {
  struct Case {
    const char* name;
    std::size_t second_mebibytes;
  };
  for (const Case c : {Case{"the second ends last", 192}, Case{"the second ends first", 1}}) {
    SCOPED_TRACE(c.name);
    LongRun first;
    LongRun second(c.second_mebibytes);
    PtySession pty(first.dir, {.as_job = true, .second_dir = second.dir.path()});
    job_after_banner(pty);
    ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()); }));
    pty.start_second_run();
    ASSERT_EQ(pty.wait_exit(60s), 0);
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    EXPECT_BYTES(first.dir.read("newmsg.dat"), first.input);
    EXPECT_BYTES(second.dir.read("newmsg.dat"), second.input);
    const auto dots = [](const std::string& text) {
      return std::count(text.begin(), text.end(), '.');
    };
    EXPECT_EQ(dots(pty.output()), dots(screen_text(first.input)) + dots(screen_text(second.input)));
  }
}

// Two runs in the key wait on one terminal: the first key ends one, which
// puts back the modes it set; the other, which found them set, takes them
// again, so that one more key ends it too, at once and without Enter.
TEST(JobControl, TwoKeyWaitsOnOneTerminalEachEndOnOneKey) {
  ScratchDir first;
  ScratchDir second;
  make_input_a_directory(first);
  make_input_a_directory(second);
  PtySession pty(first, {.as_job = true, .second_dir = second.path()});
  ASSERT_TRUE(pty.read_until(kPrompt, 5s)) << hex_dump(pty.output());
  pty.start_second_run();
  ASSERT_TRUE(wait_for(pty, [&] {
    const std::string& out = pty.output();
    const std::size_t at = out.find(kPrompt);
    return at != std::string::npos && out.find(kPrompt, at + 1) != std::string::npos;
  })) << hex_dump(pty.output());
  // Past the pause and the discarding of earlier keys of both, also when
  // slowed by an emulator or the sanitizers.
  pty.read_for(2000ms);
  pty.send("a");
  pty.read_for(1000ms);
  ASSERT_TRUE(pty.running()) << "both runs ended on one key";
  pty.send("b");
  // The job ends when both have: 125 tells that the second ended with a code
  // of its own, here its report's.
  EXPECT_EQ(pty.wait_exit(5s), 125) << "the second key did not end the other wait";
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// Sent to the background while its first mode change waits (strace holds
// the request), the run leaves the terminal's modes as the shell has them:
// the change is refused, and the run ends by itself in the background.
TEST(JobControl, SentToTheBackgroundDuringItsFirstModeChangeItLeavesTheModes) {
  XMSG_SKIP_UNDER_EMULATOR("strace would trace the emulator");
  if (!have_strace()) GTEST_SKIP() << "strace is not installed, or may not trace here";
  ScratchDir counted;
  const std::string trace = counted.path().string() + ".trace";
  {
    PtySession pty(counted, {.strace = {"-e", "trace=ioctl", "-o", trace}});
    ASSERT_EQ(pty.wait_exit(10s), 0);
  }
  // The first mode change is the how-manyth ioctl.
  std::istringstream lines(read_file(trace));
  std::filesystem::remove(trace);
  int first_change = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ioctl(")) ++first_change;
    if (line.find("TCSETS") != std::string::npos) break;
  }
  ASSERT_GT(first_change, 0);
  LongRun run(8);
  const std::string delayed =
      "inject=ioctl:delay_enter=2000000:when=" + std::to_string(first_change);
  PtySession pty(run.dir, {.as_job = true,
                           .strace = {"-f", "--seccomp-bpf", "-e", "trace=ioctl", "-e", delayed}});
  // The job is strace; the program is its child.
  pid_t job = -1;
  const auto in_first_change = [&] {
    job = pty.foreground_job();
    const pid_t program = job > 0 ? first_child(job) : -1;
    const auto call = program > 0 ? system_call_of(program) : std::nullopt;
    return call && call->first == SYS_ioctl && call->second == TCSETS;
  };
  ASSERT_TRUE(wait_for(pty, in_first_change, 5s)) << "never seen in its first mode change";
  pty.take_terminal_from_job();
  ASSERT_NE(pty.foreground_job(), job);
  ASSERT_EQ(pty.wait_exit(60s), 0);
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  EXPECT_BYTES(run.dir.read("newmsg.dat"), run.input);
  EXPECT_BYTES(pty.output(), screen_text(run.input));
}

// Any signal that ends the process puts the terminal back first, and the
// exit status still names the signal.
TEST(Signals, EachEndingSignalPutsTheTerminalBack) {
  // 32 and 33 cannot be caught through the C library, which keeps them for
  // its threads.
  for (const int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, 32, 33, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(signal));
    LongRun run;
    PtySession pty(run.dir);
    job_after_banner(pty);
    ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()); }));
    signal_process(pty.foreground_job(), signal);
    EXPECT_EQ(pty.wait_exit(10s), 128 + signal);
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

// What another program changes during the run, in flags the run does not
// own, stays changed: only the run's own flags are put back.
TEST(Signals, OnlyTheFlagsChangedArePutBack) {
  LongRun run;
  PtySession pty(run.dir);
  job_after_banner(pty);
  ASSERT_TRUE(wait_for(pty, [&] { return muted(pty.modes()); }));
  termios changed = pty.modes();
  changed.c_iflag ^= IUTF8;
  changed.c_cc[VERASE] = 0x08;
  pty.set_modes(changed);
  ASSERT_EQ(pty.wait_exit(60s), 0);
  termios expected = pty.initial_modes();
  expected.c_iflag ^= IUTF8;
  expected.c_cc[VERASE] = 0x08;
  EXPECT_TRUE(same_modes(pty.modes(), expected));
}

bool waits_for_a_key(const termios& modes) {
  return muted(modes) && (modes.c_lflag & ICANON) == 0;
}

TEST(KeyWait, EndedByASignalTheTerminalIsPutBack) {
  for (const int signal : {SIGTERM, SIGHUP, 33}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    make_input_a_directory(dir);
    PtySession pty(dir);
    ASSERT_TRUE(pty.read_until(kPrompt, 5s));
    ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
    signal_process(pty.foreground_job(), signal);
    EXPECT_EQ(pty.wait_exit(10s), 128 + signal);
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

// Keys typed in the pause before the wait neither answer it nor show. They
// are typed once the program waits in the kernel after the prompt: in the
// pause, or, were there none, in the key read itself, which they would then
// answer.
TEST(KeyWait, KeysTypedInThePauseAreNeitherShownNorTaken) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir);
  ASSERT_TRUE(pty.read_until(kPrompt, 5s));
  const pid_t program = pty.foreground_job();
  ASSERT_GT(program, 0);
  ASSERT_TRUE(wait_for(
      pty, [&] { return process_is_sleeping(program); }, 1s));
  pty.send("xyz");
  pty.read_for(700ms);
  ASSERT_TRUE(pty.running()) << "a key typed in the pause answered the wait";
  EXPECT_BYTES(pty.output(), kReport + kPrompt);
  pty.send("k");
  ASSERT_EQ(pty.wait_exit(5s), 75);
  EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// Stopped in the key wait and brought back, it still takes one key without
// echo and without Enter. On a terminal left non-blocking the wait polls,
// and the SIGCONT of `fg` breaks into that poll, which must go on waiting.
// SIGTTIN and SIGTTOU sent by kill stop it as SIGTSTP does, the terminal put
// back first.
TEST(KeyWait, AfterAStopOneKeyStillEndsIt) {
  struct Case {
    int signal;
    bool nonblocking;
  };
  for (const Case c :
       {Case{SIGTSTP, false}, Case{SIGTSTP, true}, Case{SIGTTIN, false}, Case{SIGTTOU, false}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) +
                 (c.nonblocking ? ", a terminal left non-blocking" : ", a blocking terminal"));
    ScratchDir dir;
    make_input_a_directory(dir);
    // A shell that puts back nothing of its own, as sh: what the terminal
    // shows after the stop is what the program left.
    PtySession pty(dir, {.as_job = true, .nonblocking = c.nonblocking});
    ASSERT_TRUE(pty.read_until(kPrompt, 5s));
    const pid_t job = pty.foreground_job();
    ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
    signal_group(job, c.signal);
    ASSERT_TRUE(wait_for(pty, [&] { return process_is_stopped(job); }));
    ASSERT_TRUE(wait_for(pty, [&] { return pty.foreground_job() != job; }));
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    EXPECT_EQ(pty.stops_seen(), std::vector<int>{c.signal});
    fg(pty, job);
    ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
    pty.read_for(300ms);
    ASSERT_TRUE(pty.running()) << "the continue ended the wait with no key";
    pty.send("q");
    ASSERT_EQ(pty.wait_exit(5s), 75);
    EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

// Stopped in the key wait and continued in the background (`bg`), the run
// reads the terminal as any program does: SIGTTIN stops it, with the
// terminal left to the shell. Brought back, one key ends the wait.
TEST(KeyWait, ContinuedInTheBackgroundItStopsToReadAsAnyProgram) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir, {.as_job = true});
  ASSERT_TRUE(pty.read_until(kPrompt, 5s));
  const pid_t job = pty.foreground_job();
  ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
  signal_group(job, SIGTSTP);  // Ctrl-Z is a key here
  ASSERT_TRUE(wait_for(pty, [&] { return pty.stops_seen().size() == 1; }));
  ASSERT_TRUE(wait_for(pty, [&] { return pty.foreground_job() != job; }));
  signal_group(job, SIGCONT);
  ASSERT_TRUE(wait_for(pty, [&] { return pty.stops_seen().size() == 2; }))
      << "continued in the background, it never stopped to read";
  EXPECT_EQ(pty.stops_seen(), (std::vector<int>{SIGTSTP, SIGTTIN}));
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  fg(pty, job);
  ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
  pty.read_for(300ms);
  ASSERT_TRUE(pty.running()) << "the continue ended the wait with no key";
  pty.send("q");
  ASSERT_EQ(pty.wait_exit(5s), 75);
  EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// Under nohup the hangup is ignored, and the wait still wants its key.
TEST(KeyWait, WithHangupIgnoredItStillWaitsForAKey) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir, {.hangup_ignored = true});
  ASSERT_TRUE(pty.read_until(kPrompt, 5s));
  ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
  pty.read_for(300ms);
  ASSERT_TRUE(pty.running()) << "the wait ended with no key";
  pty.send("k");
  ASSERT_EQ(pty.wait_exit(5s), 75);
  EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

}  // namespace
}  // namespace xmsg::testing

namespace xmsg::testing {
namespace {

// Break keys that keep coming while the run ends, also while their
// dispositions are put back just before the exit, never end it: a finished
// run is never turned into a killed one.
TEST(Signals, BreakKeysUpToTheExitNeverEndTheRun) {
  const std::string input = "msg" + std::string(3000, 'x');
  RunOptions options;
  options.flood_break_keys = true;
  for (int round = 0; round < 200; ++round) {
    ScratchDir dir;
    dir.write("msg.dat", input);
    const RunResult run = run_binary(dir, options);
    ASSERT_TRUE(run.exited) << "round " << round << ": ended by signal " << run.signal;
    ASSERT_EQ(run.status, 0) << "round " << round;
    ASSERT_BYTES(dir.read("newmsg.dat"), input);
  }
}

}  // namespace
}  // namespace xmsg::testing
