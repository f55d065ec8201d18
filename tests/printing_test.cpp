#include <gtest/gtest.h>

#include "bytes.h"
#include "channels/console.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "fake_platform.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

class OutputChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.put_file("msg.dat", "input");
    fake.put_file("newmsg.dat", std::string(10000, 'o'));
    files.open("b", 1, "msg.dat", -1);
    files.open("o", 2, "newmsg.dat", -1);
  }
  void print_item(ByteView item) {
    printer.select_channel(2);
    printer.print_text(item, Terminator::None);
    printer.statement_end();
  }
  void print_bytes(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) print_item(std::string(1, static_cast<char>(i % 251)));
  }
  std::vector<std::size_t> write_sizes() const {
    std::vector<std::size_t> sizes;
    for (const Request& r : fake.requests_of(Op::Write)) sizes.push_back(r.count);
    return sizes;
  }
  std::string expected_bytes(std::size_t n) const {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i % 251);
    return s;
  }

  FakePlatform fake;
  DataFiles files{fake};
  Console console{fake, false};
  Printer printer{files, console};
};

TEST_F(OutputChannel, OldContentStaysUntilTheFirstWriteOut) {
  print_bytes(512);
  EXPECT_TRUE(write_sizes().empty());
  EXPECT_EQ(fake.contents("newmsg.dat").size(), 10000u);
  files.close_all();
  EXPECT_EQ(write_sizes(), std::vector<std::size_t>{512});
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected_bytes(512));
}

TEST_F(OutputChannel, BlocksOf512GoOutWhenTheNextByteArrives) {
  print_bytes(512 * 3 + 1);
  EXPECT_EQ(write_sizes(), (std::vector<std::size_t>{512, 512, 512}));
  ASSERT_EQ(fake.requests_of(Op::Cut).size(), 1u);
  EXPECT_LT(fake.requests_of(Op::Cut)[0].index, fake.requests_of(Op::Write)[0].index);
  files.close_all();
  EXPECT_EQ(write_sizes(), (std::vector<std::size_t>{512, 512, 512, 1}));
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected_bytes(512 * 3 + 1));
}

TEST_F(OutputChannel, NothingPrintedStillCutsAtClosing) {
  print_item("");
  EXPECT_TRUE(files.lookup(2).truncation_pending);
  files.close_all();
  EXPECT_TRUE(write_sizes().empty());
  EXPECT_EQ(fake.requests_of(Op::Cut).size(), 1u);
  EXPECT_BYTES(fake.contents("newmsg.dat"), "");
}

TEST_F(OutputChannel, BytesAreNeverTranslated) {
  const std::string item("\x0D\x0A\x1A\x00\xFF", 5);
  for (int i = 0; i < 20000; ++i) print_item(item);
  files.close_all();
  std::string expected;
  for (int i = 0; i < 20000; ++i) expected += item;
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected);
}

TEST_F(OutputChannel, AShortWriteKeepsWhatWasWrittenAndReleasesTheChannel) {
  print_bytes(512);
  fake.answer_next(Op::Write, Answer{Outcome::granted(), 100});
  EXPECT_EQ(raised_by([&] { print_bytes(1); }), ErrorCode::DiskFull);
  EXPECT_BYTES(fake.contents("newmsg.dat"), expected_bytes(100));
  EXPECT_EQ(raised_by([&] { files.lookup(2); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(fake.closes_of(4), 1);
  files.close_all();  // channel 1 only; the released channel is not touched again
  EXPECT_EQ(write_sizes().size(), 1u);
  EXPECT_EQ(fake.closes_of(4), 1);
  EXPECT_EQ(fake.open_handles(), 0u);
}

TEST_F(OutputChannel, ARefusedCutKeepsThePendingBytes) {
  print_bytes(512);
  fake.answer_next(Op::Cut, Outcome::refused(Refusal::AccessDenied));
  EXPECT_EQ(raised_by([&] { print_bytes(1); }), ErrorCode::PathFileAccessError);
  EXPECT_TRUE(write_sizes().empty());
  EXPECT_FALSE(files.lookup(2).truncation_pending);
  EXPECT_EQ(files.lookup(2).buffer_fill, 512);
  // The channel stayed open; closing writes the kept bytes without cutting again.
  files.close_all();
  EXPECT_EQ(write_sizes(), std::vector<std::size_t>{512});
  EXPECT_EQ(fake.requests_of(Op::Cut).size(), 1u);
}

TEST_F(OutputChannel, ARefusedWriteDropsTheBlockButKeepsTheChannel) {
  print_bytes(512);
  fake.answer_next(Op::Write,
                   Outcome::refused(Refusal::AccessDenied, RefusalReason::SharingViolation));
  EXPECT_EQ(raised_by([&] { print_bytes(1); }), ErrorCode::PermissionDenied);
  EXPECT_EQ(files.lookup(2).buffer_fill, 0);
  print_bytes(3);
  files.close_all();
  EXPECT_EQ(write_sizes(), (std::vector<std::size_t>{512, 3}));
  EXPECT_EQ(fake.contents("newmsg.dat").size(), 3u);
}

TEST_F(OutputChannel, FailuresWhileClosingReleaseTheChannel) {
  struct Case {
    const char* name;
    Op op;
    Answer answer;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"short write", Op::Write, {Outcome::granted(), 0}, ErrorCode::DiskFull},
      {"refused write",
       Op::Write,
       {Outcome::refused(Refusal::Other)},
       ErrorCode::PathFileAccessError},
      {"refused cut", Op::Cut, {Outcome::refused(Refusal::Other)}, ErrorCode::PathFileAccessError},
      {"device failure",
       Op::Write,
       {Outcome::device(DeviceFault::WriteFault)},
       ErrorCode::DeviceFault},
      {"refused close",
       Op::Close,
       {Outcome::refused(Refusal::Other)},
       ErrorCode::PathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    local.put_file("newmsg.dat", "");
    DataFiles f(local);
    Console con(local, false);
    Printer p(f, con);
    f.open("o", 2, "newmsg.dat", -1);
    p.select_channel(2);
    p.print_text("abc", Terminator::None);
    local.answer_next(c.op, c.answer);
    EXPECT_EQ(raised_by([&] { f.close_all(); }), c.expected);
    EXPECT_FALSE(f.any_open());
    EXPECT_EQ(local.closes_of(3), 1);
    EXPECT_EQ(local.memory_resource.live, 0);
  }
}

TEST_F(OutputChannel, ChannelSelection) {
  for (int n : {0, 256, -1, 3}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(raised_by([&] { printer.select_channel(n); }), ErrorCode::BadFileNameOrNumber);
    EXPECT_TRUE(printer.console_is_target());
  }
  printer.select_channel(1);
  EXPECT_EQ(raised_by([&] { printer.print_text("x", Terminator::None); }), ErrorCode::BadFileMode);
  printer.statement_end();
  printer.select_channel(1);
  printer.print_text("", Terminator::None);  // an empty text writes nothing, so nothing fails
  printer.statement_end();
}

TEST_F(OutputChannel, ALineEndEndsTheStatement) {
  printer.select_channel(2);
  printer.print_text("ab", Terminator::LineEnd);
  EXPECT_TRUE(printer.console_is_target());
  EXPECT_EQ(files.lookup(2).column(), 0);
  files.close_all();
  EXPECT_BYTES(fake.contents("newmsg.dat"), "ab\r\n");
}

TEST_F(OutputChannel, ColumnCountsPrintableBytesAndCrResets) {
  print_item("ab\x01\x0A");
  EXPECT_EQ(files.lookup(2).column(), 2);
  print_item("c\x0D");
  EXPECT_EQ(files.lookup(2).column(), 0);
  print_item(std::string(300, 'x'));
  EXPECT_EQ(files.lookup(2).column(), 300 % 256);
  // Still counted right across a write-out.
  print_item(std::string(600, 'y'));
  ASSERT_FALSE(fake.requests_of(Op::Write).empty());
  EXPECT_EQ(files.lookup(2).column(), (300 + 600) % 256);
  print_item("z\x0Dzz");
  EXPECT_EQ(files.lookup(2).column(), 2);
}

// Console output, one stream of bytes; in stream mode one request per byte.
class ConsoleOutput : public ::testing::Test {
 protected:
  void print(ByteView text, Terminator t = Terminator::None) { printer().print_text(text, t); }
  Printer& printer() {
    if (!printer_) {
      console_.emplace(fake, fake.stdout_terminal);
      printer_.emplace(files, *console_);
    }
    return *printer_;
  }
  std::size_t console_writes() const { return fake.requests_of(Op::ConsoleWrite).size(); }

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
  EXPECT_EQ(console_writes(), 14u);
  EXPECT_EQ(fake.width_queries, 0u);
}

TEST_F(ConsoleOutput, RowsOfEighty) {
  for (int marks : {80, 81, 160, 161}) {
    SCOPED_TRACE(marks);
    fake.console.clear();
    console_.reset();
    printer_.reset();
    for (int i = 0; i < marks; ++i) print(".");
    std::string expected;
    for (int i = 0; i < marks; ++i) {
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
// Index down and back up: one blank row stays below the cursor.
const std::string kRowBelow =
    "\x1b"
    "D"
    "\x1b"
    "M";

std::vector<std::pair<std::string, Terminator>> dots(int n) {
  return std::vector<std::pair<std::string, Terminator>>(n, {".", kNone});
}

// Screen mode: what reaches the terminal for a width and a few print
// statements. Nothing is ever read from the terminal.
TEST_F(ConsoleOutput, ScreenMode) {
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
  EXPECT_EQ(console_writes(), 13u);
  EXPECT_EQ(console_->column(), 1);
}

}  // namespace
}  // namespace xmsg::testing
