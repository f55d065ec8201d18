#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "bytes.h"
#include "child_process.h"
#include "conversion_model.h"
#include "program_runner.h"
#include "pty_session.h"

namespace xmsg::testing {
namespace {

using namespace std::chrono_literals;

TEST(Terminal, KeyWaitDiscardsEarlierKeysAndEndsOnOne) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir);
  const termios before = pty.initial_modes();
  // Typed as the report appears, well before the wait: must not answer it.
  // The terminal echoes them wherever they fall among the program's bytes,
  // so they are digits that the report and the prompt do not contain.
  ASSERT_TRUE(pty.read_until("Path/File", 5s)) << hex_dump(pty.output());
  pty.send("789");
  auto without_echo = [&pty] {
    std::string shown = pty.output();
    std::erase_if(shown, [](char c) { return c == '7' || c == '8' || c == '9'; });
    return shown;
  };
  for (int i = 0; i < 100 && without_echo().find(kPrompt) == std::string::npos; ++i) {
    pty.read_for(50ms);
  }
  pty.read_for(700ms);
  EXPECT_TRUE(pty.running());
  pty.send("x");
  ASSERT_EQ(pty.wait_exit(5s), 75);
  // The key that answered was read without echo.
  EXPECT_EQ(pty.output().find('x'), std::string::npos);
  EXPECT_BYTES(without_echo(), kReport + kPrompt + "\r\n");
  EXPECT_TRUE(same_modes(pty.modes(), before));
  EXPECT_EQ(pty.unread_input(), 0);
}

TEST(Terminal, CtrlCIsJustTheAwaitedKey) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir);
  ASSERT_TRUE(pty.read_until(kPrompt, 5s));
  pty.read_for(500ms);
  pty.send("\x03");
  EXPECT_EQ(pty.wait_exit(5s), 75);
  EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
}

// What an arrow key whose bytes reach the terminal `gap` apart left behind;
// nothing when the machine stretched the gap past the key's quiet time of
// 30 ms, where the rest counts as typed after the key.
struct SplitKeyRun {
  int unread = 0;
  bool modes_as_found = false;
};
std::optional<SplitKeyRun> type_a_split_arrow_key(std::chrono::milliseconds gap) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir);
  const termios before = pty.initial_modes();
  EXPECT_TRUE(pty.read_until(kPrompt, 5s));
  pty.read_for(500ms);
  const auto first = std::chrono::steady_clock::now();
  pty.send("\x1b");
  std::this_thread::sleep_for(gap);
  pty.send("[A");
  const auto apart = std::chrono::steady_clock::now() - first;
  EXPECT_EQ(pty.wait_exit(5s), 75);
  if (apart > 25ms) return std::nullopt;
  return SplitKeyRun{pty.unread_input(), same_modes(pty.modes(), before)};
}

// An arrow key sends three bytes, which may reach the terminal apart: none
// of them is left over for the shell.
TEST(Terminal, AKeyOfSeveralBytesIsTakenWhole) {
  for (const auto gap : {0ms, 10ms}) {
    SCOPED_TRACE(gap.count());
    std::optional<SplitKeyRun> run;
    for (int attempt = 0; attempt < 5 && !run && !HasFailure(); ++attempt) {
      run = type_a_split_arrow_key(gap);
    }
    ASSERT_TRUE(run) << "the machine never kept the bytes within 25 ms of each other";
    EXPECT_EQ(run->unread, 0);
    EXPECT_TRUE(run->modes_as_found);
  }
}

// However the terminal was left or reached, the wait takes one key, with
// no echo and no Enter, and puts the modes back as it found them.
TEST(Terminal, OneKeyEndsTheWaitOnAnyTerminal) {
  struct Case {
    const char* name;
    PtyOptions options;
  };
  const Case cases[] = {
      {"left non-blocking", {.nonblocking = true}},
      {"not the controlling terminal (setsid)", {.own_session = true}},
      {"VMIN 0 and VTIME 5 at start", {.min_and_time = std::pair<cc_t, cc_t>{0, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    make_input_a_directory(dir);
    PtySession pty(dir, c.options);
    if (c.options.min_and_time) {
      ASSERT_EQ(pty.initial_modes().c_cc[VMIN], 0);
      ASSERT_EQ(pty.initial_modes().c_cc[VTIME], 5);
    }
    ASSERT_TRUE(pty.read_until(kPrompt, 5s)) << hex_dump(pty.output());
    pty.read_for(500ms);
    ASSERT_TRUE(pty.running()) << "the wait ended with no key";
    pty.send("x");
    ASSERT_EQ(pty.wait_exit(5s), 75) << "one key did not end the wait";
    EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
    EXPECT_EQ(pty.unread_input(), 0);
  }
}

// Standard input on another terminal than standard output: the key typed
// there ends the wait at once, unechoed and without Enter, and both
// terminals are left as found.
TEST(Terminal, AKeyOnTheInputsOwnTerminalEndsTheWait) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir, {.input_on_other_terminal = true});
  ASSERT_TRUE(pty.read_until(kPrompt, 5s)) << hex_dump(pty.output());
  const pid_t program = pty.foreground_job();
  ASSERT_GT(program, 0);
  pty.read_for(500ms);
  ASSERT_TRUE(pty.running()) << "the wait ended with no key";
  pty.send_to_input("x");
  ASSERT_EQ(pty.wait_exit(2s), 75) << "one key without Enter did not end the wait";
  EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
  EXPECT_BYTES(pty.input_shown(), "");
  EXPECT_EQ(pty.input_unread(), 0);
  EXPECT_TRUE(same_modes(pty.input_modes(), pty.input_initial_modes()));
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// A pseudo-terminal's master end gives no key: no key wait there, as for
// input from a file.
TEST(Terminal, InputOnAPseudoTerminalMasterMeansNoKeyWait) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir, {.input_on_master = true});
  ASSERT_EQ(pty.wait_exit(5s), 75) << "it waits for a key that cannot come";
  EXPECT_BYTES(pty.output(), kReport);
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// A paste at the key wait answers it, and all of it goes: none is left for
// the shell. Also with the run slowed down by strace.
TEST(Terminal, ALongPasteAtTheKeyWaitIsThrownAwayWhole) {
  const bool strace = have_strace() && !under_emulator();
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "under strace" : "at full speed");
    if (traced && !strace) {
      GTEST_SKIP() << "the slowed case needs strace, allowed to trace, on the machine's own "
                      "architecture";
    }
    ScratchDir dir;
    make_input_a_directory(dir);
    PtyOptions options;
    if (traced) options.strace = {"-f"};
    PtySession pty(dir, options);
    ASSERT_TRUE(pty.read_until(kPrompt, 10s)) << hex_dump(pty.output());
    pty.read_for(1000ms);
    ASSERT_TRUE(pty.running());
    std::string paste;
    for (int i = 0; i < 4000; ++i) paste += static_cast<char>('a' + i % 26);
    pty.send(paste);
    ASSERT_EQ(pty.wait_exit(10s), 75);
    EXPECT_BYTES(pty.output(), kReport + kPrompt + "\r\n");
    pty.read_for(200ms);
    EXPECT_EQ(pty.unread_input(), 0) << "part of the paste is left for the shell";
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

TEST(Terminal, NormalRunEndsWithoutWaitingAfterTheLastDot) {
  ScratchDir dir;
  dir.write("msg.dat", std::string(2100, 'q'));
  PtySession pty(dir);
  const termios before = pty.initial_modes();
  ASSERT_EQ(pty.wait_exit(5s), 0);
  EXPECT_BYTES(pty.output(), kRowBelow + "converting\r\n" + kRowBelow + "..");
  EXPECT_BYTES(dir.read("newmsg.dat"), std::string(2100, 'q'));
  EXPECT_TRUE(same_modes(pty.modes(), before));
}

TEST(Terminal, InputFromAFileMeansNoKeyWait) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir, {.stdin_from_null = true});
  ASSERT_EQ(pty.wait_exit(5s), 75);
  EXPECT_BYTES(pty.output(), kReport);
}

// Large enough that keys typed after the banner reach a running conversion.
std::string long_input() {
  std::string input;
  for (int i = 0; i < 16'000'000; ++i) input += static_cast<char>(i % 255 == 0 ? 0xFF : i % 97);
  return input;
}

bool muted(const termios& modes) {
  return (modes.c_lflag & ECHO) == 0 && (modes.c_lflag & NOFLSH) != 0;
}

// Waits, without reading the terminal, until the condition holds.
bool wait_unread(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  for (auto waited = 0ms; waited < timeout; waited += 10ms) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Typed keys are not echoed, Ctrl-C and Ctrl-\ neither stop the run nor cost
// a dot, and Ctrl-S and Ctrl-Q are flow control, as found: they pause and
// resume the output and are not left for the next program. The typed line
// is. The keys are typed while the run waits, mid-run, for the terminal to
// take its dots: the test reads none until the keys are in.
TEST(Terminal, KeysTypedDuringTheRunLeaveTheScreenAlone) {
  LongRun run(128);
  PtySession pty(run.dir);
  ASSERT_NE(pty.initial_modes().c_iflag & IXON, 0u);
  ASSERT_TRUE(pty.read_until("converting", 5s));
  const pid_t program = pty.foreground_job();
  ASSERT_GT(program, 0);
  const auto waits_in_a_write = [&] {
    if (!process_is_sleeping(program)) return false;
    std::this_thread::sleep_for(100ms);
    return process_is_sleeping(program);
  };
  ASSERT_TRUE(wait_unread(waits_in_a_write)) << "the run does not wait for the terminal";
  ASSERT_TRUE(pty.running());
  ASSERT_TRUE(muted(pty.modes()));
  const std::string line = "ls\r";
  pty.send("\x13" + line + "\x03\x1c\x11");  // Ctrl-S, a line, Ctrl-C, Ctrl-\, Ctrl-Q
  ASSERT_TRUE(wait_unread([&] { return pty.unread_input() >= static_cast<int>(line.size()); }));
  ASSERT_EQ(pty.wait_exit(60s), 0) << "a pause key held the run";
  EXPECT_BYTES(run.dir.read("newmsg.dat"), run.input);
  EXPECT_BYTES(pty.output(), screen_text(run.input));
  EXPECT_EQ(pty.unread_input(), static_cast<int>(line.size()));
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

TEST(Terminal, EndedBySigtermOrSighupTheTerminalIsPutBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    dir.write("msg.dat", long_input());
    PtySession pty(dir);
    ASSERT_TRUE(pty.read_until("converting\r\n", 5s));
    // The run's muting is what the signal must undo, so it is waited for:
    // twice, a heavily loaded machine showed it later than the banner.
    for (int i = 0; i < 100 && (pty.modes().c_lflag & ECHO) != 0; ++i) pty.read_for(20ms);
    ASSERT_EQ(pty.modes().c_lflag & ECHO, 0u) << "echo stays on during the run";
    ASSERT_TRUE(pty.running());
    signal_process(pty.foreground_job(), signal);
    EXPECT_EQ(pty.wait_exit(10s), 128 + signal);
    EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
  }
}

// Under nohup a hangup must not end the run: the ignored SIGHUP stays ignored.
TEST(Terminal, AnIgnoredHangupLetsTheRunFinish) {
  ScratchDir dir;
  const std::string input = long_input();
  dir.write("msg.dat", input);
  PtySession pty(dir, {.hangup_ignored = true});
  ASSERT_TRUE(pty.read_until("converting\r\n", 5s));
  signal_process(pty.foreground_job(), SIGHUP);
  ASSERT_EQ(pty.wait_exit(60s), 0);
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

// `stty echonl` echoes a line end even with echo off: the run turns that off
// too, so a typed Enter does not move the dots down a row.
TEST(Terminal, ALineEndTypedDuringTheRunIsNotShownUnderEchonl) {
  ScratchDir dir;
  const std::string input = long_input();
  dir.write("msg.dat", input);
  PtySession pty(dir, {.local_flags_on = ECHONL});
  ASSERT_NE(pty.initial_modes().c_lflag & ECHONL, 0u);
  ASSERT_TRUE(pty.read_until("converting\r\n", 5s));
  ASSERT_TRUE(pty.read_until(".", 5s));
  pty.send("\n\n");
  ASSERT_EQ(pty.wait_exit(60s), 0);
  EXPECT_BYTES(pty.output(), screen_text(input));
  EXPECT_EQ(pty.unread_input(), 2);
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

}  // namespace
}  // namespace xmsg::testing
