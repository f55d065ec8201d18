#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "bytes.h"
#include "program_runner.h"
#include "pty_session.h"

namespace xmsg::testing {
namespace {

using namespace std::chrono_literals;

const std::string kCursorRequest = "\x1b[6n";
const std::string kPrompt = "\r\nHit any key to return to system";
const std::string kReport =
    "\r\nPath/File access error in module XMSG     at address 1100:0010\r\n";

void make_input_a_directory(const ScratchDir& dir) {
  std::filesystem::create_directory(dir / "msg.dat");
}

TEST(Terminal, KeyWaitDiscardsEarlierKeysAndEndsOnOne) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir);
  const termios before = pty.modes();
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
  EXPECT_EQ(std::count_if(pty.output().begin(), pty.output().end(),
                          [](char c) { return c == '7' || c == '8' || c == '9'; }),
            3);
  EXPECT_BYTES(without_echo(), kCursorRequest + kReport + kPrompt + "\r\n");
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
  EXPECT_BYTES(pty.output(), kCursorRequest + kReport + kPrompt + "\r\n");
}

TEST(Terminal, AKeyOfSeveralBytesIsTakenWhole) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir);
  const termios before = pty.modes();
  ASSERT_TRUE(pty.read_until(kPrompt, 5s));
  pty.read_for(500ms);
  pty.send("\x1b[A");  // an arrow key
  ASSERT_EQ(pty.wait_exit(5s), 75);
  EXPECT_EQ(pty.unread_input(), 0);
  EXPECT_TRUE(same_modes(pty.modes(), before));
}

TEST(Terminal, NormalRunEndsWithoutWaitingAfterTheLastDot) {
  ScratchDir dir;
  dir.write("msg.dat", std::string(2100, 'q'));
  PtySession pty(dir);
  const termios before = pty.modes();
  ASSERT_EQ(pty.wait_exit(5s), 0);
  EXPECT_BYTES(pty.output(), kCursorRequest + "converting\r\n..");
  EXPECT_BYTES(dir.read("newmsg.dat"), std::string(2100, 'q'));
  EXPECT_TRUE(same_modes(pty.modes(), before));
}

TEST(Terminal, InputFromAFileMeansNoKeyWait) {
  ScratchDir dir;
  make_input_a_directory(dir);
  PtySession pty(dir, /*stdin_from_null=*/true);
  ASSERT_EQ(pty.wait_exit(5s), 75);
  EXPECT_BYTES(pty.output(), kCursorRequest + kReport);
}

TEST(Terminal, CtrlCDuringTheConversionDoesNotStopIt) {
  ScratchDir dir;
  std::string input;
  for (int i = 0; i < 4'000'000; ++i) input += static_cast<char>(i % 255 == 0 ? 0xFF : i % 97);
  dir.write("msg.dat", input);
  PtySession pty(dir);
  ASSERT_TRUE(pty.read_until("converting", 5s));
  int sent = 0;
  while (pty.running() && sent < 50) {
    pty.send("\x03\x1c");  // Ctrl-C and Ctrl-\ .
    ++sent;
    pty.read_for(5ms);
  }
  ASSERT_GT(sent, 1) << "the run ended before the keys could reach it";
  ASSERT_EQ(pty.wait_exit(120s), 0);
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  EXPECT_EQ(pty.output().find("Hit any key"), std::string::npos);
}

}  // namespace
}  // namespace xmsg::testing
