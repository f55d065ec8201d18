#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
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

// An arrow key sends three bytes, which may reach the terminal apart: none
// of them is left over for the shell.
TEST(Terminal, AKeyOfSeveralBytesIsTakenWhole) {
  for (const auto gap : {0ms, 10ms}) {
    SCOPED_TRACE(gap.count());
    ScratchDir dir;
    make_input_a_directory(dir);
    PtySession pty(dir);
    const termios before = pty.initial_modes();
    ASSERT_TRUE(pty.read_until(kPrompt, 5s));
    pty.read_for(500ms);
    pty.send("\x1b");
    std::this_thread::sleep_for(gap);
    pty.send("[A");
    ASSERT_EQ(pty.wait_exit(5s), 75);
    EXPECT_EQ(pty.unread_input(), 0);
    EXPECT_TRUE(same_modes(pty.modes(), before));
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

// Typed keys are not echoed, Ctrl-C and Ctrl-\ neither stop the run nor cost
// a dot, Ctrl-S does not pause it; the typed lines wait for the next program.
TEST(Terminal, KeysTypedDuringTheRunLeaveTheScreenAlone) {
  ScratchDir dir;
  const std::string input = long_input();
  dir.write("msg.dat", input);
  PtySession pty(dir);
  ASSERT_TRUE(pty.read_until("converting", 5s));
  const std::string line = "\x13ls\r";  // Ctrl-S, then a command
  // Keys go only in the first quarter of the dots, so that all of them
  // reach the terminal well before the run puts it back at the end.
  const auto quarter = static_cast<std::ptrdiff_t>(input.size() / 1024 / 4);
  auto dots = [&pty] { return std::count(pty.output().begin(), pty.output().end(), '.'); };
  int sent = 0;
  while (pty.running() && sent < 50 && dots() < quarter) {
    pty.send(line + "\x03\x1c");  // Ctrl-C and Ctrl-\ .
    ++sent;
    pty.read_for(5ms);
  }
  ASSERT_GT(sent, 1) << "the run went too fast for the keys to reach it";
  ASSERT_EQ(pty.wait_exit(60s), 0) << "a pause key held the run";
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  EXPECT_BYTES(pty.output(), screen_text(input));
  EXPECT_EQ(pty.unread_input(), sent * static_cast<int>(line.size()));
  EXPECT_TRUE(same_modes(pty.modes(), pty.initial_modes()));
}

TEST(Terminal, EndedBySigtermOrSighupTheTerminalIsPutBack) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    dir.write("msg.dat", long_input());
    PtySession pty(dir);
    ASSERT_TRUE(pty.read_until("converting\r\n", 5s));
    pty.read_for(20ms);
    ASSERT_EQ(pty.modes().c_lflag & ECHO, 0u) << "echo stays on during the run";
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
