// The terminal under job control and signals: stopped, continued in the
// background or the foreground, killed during a run or the key wait. Each
// run is a job under a session leader that acts as a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "bytes.h"
#include "child_process.h"
#include "conversion_model.h"
#include "program_runner.h"
#include "pty_session.h"

namespace xmsg::testing {
namespace {

using namespace std::chrono_literals;

// Long enough on a terminal (about a second) for a job to be stopped and
// continued while it runs; sparse, so it costs no time to make.
struct LongRun {
  LongRun() {
    write_file(dir / "msg.dat", "");
    std::filesystem::resize_file(dir / "msg.dat", input.size());
  }
  ScratchDir dir;
  std::string input = std::string(std::size_t{64} << 20, '\0');
};

// Pumps the terminal until the condition holds; false on timeout.
bool wait_for(PtySession& pty, const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = 5s) {
  for (auto waited = 0ms; waited < timeout; waited += 10ms) {
    if (condition()) return true;
    pty.read_for(10ms);
  }
  return condition();
}

bool held(const termios& modes) {
  return (modes.c_lflag & ECHO) == 0 && (modes.c_iflag & IXON) == 0;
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

// Back in the foreground, typed keys are not shown and Ctrl-S does not pause.
TEST(JobControl, ContinuedInTheForegroundTheHoldIsTakenAgain) {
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
    ASSERT_TRUE(wait_for(pty, [&] { return held(pty.modes()) || !pty.running(); }));
    ASSERT_TRUE(pty.running()) << "the run ended before the test could type";
    const std::string typed = "\x13ls\r";
    pty.send(typed);
    expect_exact_end(pty, run);
    EXPECT_EQ(pty.unread_input(), static_cast<int>(typed.size()));
  }
}

// Any signal that ends the process puts the terminal back first, and the
// exit status still names the signal.
TEST(Signals, EachEndingSignalPutsTheTerminalBack) {
  for (const int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGRTMIN + 1}) {
    SCOPED_TRACE(strsignal(signal));
    LongRun run;
    PtySession pty(run.dir);
    job_after_banner(pty);
    ASSERT_TRUE(wait_for(pty, [&] { return held(pty.modes()); }));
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
  ASSERT_TRUE(wait_for(pty, [&] { return held(pty.modes()); }));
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
  return held(modes) && (modes.c_lflag & ICANON) == 0;
}

TEST(KeyWait, EndedBySigtermOrSighupTheTerminalIsPutBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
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
TEST(KeyWait, AfterAStopOneKeyStillEndsIt) {
  for (const bool nonblocking : {false, true}) {
    SCOPED_TRACE(nonblocking ? "a terminal left non-blocking" : "a blocking terminal");
    ScratchDir dir;
    make_input_a_directory(dir);
    PtySession pty(dir, {.as_job = true, .shell_restores_modes = true, .nonblocking = nonblocking});
    ASSERT_TRUE(pty.read_until(kPrompt, 5s));
    const pid_t job = pty.foreground_job();
    ASSERT_TRUE(wait_for(pty, [&] { return waits_for_a_key(pty.modes()); }));
    signal_group(job, SIGTSTP);
    ASSERT_TRUE(wait_for(pty, [&] { return process_is_stopped(job); }));
    ASSERT_TRUE(wait_for(pty, [&] { return pty.foreground_job() != job; }));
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
