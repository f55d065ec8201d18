/*
 * Checks the bytes and requests that printing sends to the console in its two modes: a plain
 * stream, and a screen that keeps a row free below. Text goes from Printer through Console to
 * FakePlatform, which collects the output and can be told to fail. The fixture's print() serves
 * the stream tests with one lasting console, while the table tests build their own set for each
 * case so that column and width start afresh.
 */
#include "channels/console.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "conversion_model.h"
#include "fake_platform.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

// Console output, one stream of bytes; in stream mode one request per byte.
class ConsoleOutput : public ::testing::Test {
 protected:
  void print(ByteView text, Terminator t = Terminator::None) { printer().print_text(text, t); }
  Printer& printer() {
    // Made at the first print, so a test can still set up the fake before the console takes its
    // mode from it. The printer refers to the console, which therefore has to exist first.
    if (!printer_) {
      console_.emplace(fake, fake.stdout_terminal);
      printer_.emplace(files, *console_);
    }
    return *printer_;
  }
  std::size_t console_writes() const { return fake.requests_of(Op::ConsoleWrite).size(); }

  // Members are destroyed in reverse order, so the printer, console and files go before the fake
  // they work on.
  FakePlatform fake;
  DataFiles files{fake};
  std::optional<Console> console_;
  std::optional<Printer> printer_;
};

TEST_F(ConsoleOutput, StreamModeWritesEachByteAlone) {
  print("converting", Terminator::LineEnd);
  print(".");
  print(".");
  EXPECT_BYTES(fake.console, "converting\r\n..");
  // Ten letters, CR, LF and two dots: 14 bytes, 14 requests.
  EXPECT_EQ(console_writes(), 14u);
  EXPECT_EQ(fake.width_queries, 0u);
}

TEST_F(ConsoleOutput, RowsOfEighty) {
  for (int marks : {80, 81, 160, 161}) {
    SCOPED_TRACE(marks);
    fake.console.clear();
    // Dropping both makes the next print build a new console at column 0; otherwise the row left
    // by the previous count would shift the breaks.
    console_.reset();
    printer_.reset();
    for (int i = 0; i < marks; ++i) print(".");
    std::string expected;
    for (int i = 0; i < marks; ++i) {
      // The break belongs to the byte that no longer fits, not to the one that fills the row: 80
      // marks give no break, 81 and 160 give one, 161 give two.
      if (i > 0 && i % 80 == 0) expected += "\r\n";
      expected += '.';
    }
    EXPECT_BYTES(fake.console, expected);
  }
}

struct ScreenCase {
  const char* name;
  int columns;
  std::vector<std::pair<std::string, Terminator>> prints;
  std::string expected;
};

const auto kLine = Terminator::LineEnd;
const auto kNone = Terminator::None;
std::vector<std::pair<std::string, Terminator>> dots(int n) {
  // These are n print statements of one dot, not one string of n, so a row must be counted across
  // prints. The round brackets select the constructor that repeats an element.
  return std::vector<std::pair<std::string, Terminator>>(n, {".", kNone});
}

// Screen mode: what reaches the terminal for a width and a few print
// statements. Nothing is ever read from the terminal.
TEST_F(ConsoleOutput, ScreenMode) {
  // In each expected text kRowBelow stands at the start and again after each CR LF, before the
  // next character of the new row.
  const ScreenCase cases[] = {
      {"rows as wide as the terminal", 30, dots(31),
       kRowBelow + std::string(30, '.') + "\r\n" + kRowBelow + "."},
      {"at most 255 columns", 400, dots(256),
       kRowBelow + std::string(255, '.') + "\r\n" + kRowBelow + "."},
      {"no width answer means 80", 0, dots(81),
       kRowBelow + std::string(80, '.') + "\r\n" + kRowBelow + "."},
      {"every line end keeps a row below",
       80,
       {{"a", kLine}, {"b", kLine}, {"c", kNone}},
       kRowBelow + "a\r\n" + kRowBelow + "b\r\n" + kRowBelow + "c"},
      {"a banner starts at column 0",
       80,
       {{"converting", kLine}, {".", kNone}},
       kRowBelow + "converting\r\n" + kRowBelow + "."},
      {"a full row wraps before the next character",
       4,
       {{"abcdef", kNone}},
       kRowBelow + "abcd\r\n" + kRowBelow + "ef"},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    local.stdout_terminal = true;
    local.columns = c.columns;
    DataFiles f(local);
    Console con(local, true);
    Printer p(f, con);
    for (const auto& [text, terminator] : c.prints) p.print_text(text, terminator);
    EXPECT_BYTES(local.console, c.expected);
    // The width is asked once per console, however many statements are printed.
    EXPECT_EQ(local.width_queries, 1u);
  }
}

// A refused console write goes unnoticed in both modes; a failing device is
// noticed only on a redirected console, and by the device failure rule.
TEST_F(ConsoleOutput, FailingDeviceInStreamModeRaisesItsCode) {
  struct Case {
    bool screen;
    Outcome answer;
    std::optional<ErrorCode> raised;
  };
  const Case cases[] = {
      {false, Outcome::device(DeviceFault::Other), ErrorCode::DeviceIoError},
      {false, Outcome::device(DeviceFault::UnknownUnit), ErrorCode::DeviceUnavailable},
      {false, Outcome::refused(Refusal::Other), std::nullopt},
      {true, Outcome::device(DeviceFault::Other), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.screen ? "screen, " : "stream, ") << c.answer);
    FakePlatform local;
    local.answer_next(Op::ConsoleWrite, c.answer);
    DataFiles f(local);
    Console con(local, c.screen);
    Printer p(f, con);
    // In stream mode the dot is the single request, whether its failure is raised or passed over.
    // In screen mode the failed first request is passed over and a second one follows.
    EXPECT_EQ(raised_by([&] { p.print_text(".", kNone); }), c.raised);
    // Nothing after the failing byte is written.
    EXPECT_EQ(local.requests_of(Op::ConsoleWrite).size(), c.screen ? 2u : 1u);
  }
}

TEST_F(ConsoleOutput, FailedConsoleWritesAreNotNoticed) {
  fake.hook = [](const Request& r) -> std::optional<Answer> {
    if (r.op == Op::ConsoleWrite) return Answer{Outcome::refused(Refusal::Other)};
    return std::nullopt;
  };
  print("converting", Terminator::LineEnd);
  print(".");
  // Twelve bytes for the banner with its line end and one for the dot: a refusal neither stops the
  // text nor causes a second try.
  EXPECT_EQ(console_writes(), 13u);
  // The column follows what was printed, not what arrived: the line end set it to 0 and the dot
  // moved it to 1.
  EXPECT_EQ(console_->column(), 1);
}

}  // namespace
}  // namespace xmsg::testing
