#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "bytes.h"
#include "conversion_model.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string plain(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string groups(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += bytes({0xFF, 1, 2, 3});
  return s;
}

struct ConversionCase {
  const char* name;
  std::string input;
  std::string output;
};

const ConversionCase kConversions[] = {
    {"one group", bytes({0xFF, 0x41, 0x42, 0x43}), bytes({0xFF, 0x41, 0x42})},
    {"escape byte inside a tail", bytes({0xFF, 0xFF, 0x41, 0x42}), bytes({0xFF, 0xFF, 0x41})},
    {"group between plain bytes", bytes({0x41, 0xFF, 1, 2, 3, 0x42}),
     bytes({0x41, 0xFF, 1, 2, 0x42})},
    {"two groups", bytes({0xFF, 1, 2, 3, 0xFF, 4, 5, 6}), bytes({0xFF, 1, 2, 0xFF, 4, 5})},
    {"lone escape at the end", bytes({0x41, 0xFF}), bytes({0x41, 0xFF})},
    {"one tail byte at the end", bytes({0x41, 0xFF, 0x41}), bytes({0x41, 0xFF, 0x41})},
    {"two tail bytes at the end", bytes({0x41, 0xFF, 0x41, 0x42}), bytes({0x41, 0xFF, 0x41, 0x42})},
    {"control bytes", bytes({0x00, 0x0A, 0x0D, 0x1A, 0x41}), bytes({0x00, 0x0A, 0x0D, 0x1A, 0x41})},
    {"empty", "", ""},
};

TEST(Conversion, FilesAndConsoleByteForByte) {
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("msg.dat", c.input);
    const RunResult run = run_binary(dir);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_BYTES(dir.read("newmsg.dat"), c.output);
    EXPECT_BYTES(run.output, "converting\r\n");
    EXPECT_BYTES(dir.read("msg.dat"), c.input);
  }
}

struct DotCase {
  const char* name;
  std::string input;
  std::size_t dots;
};

TEST(Conversion, ProgressDotsCountPasses) {
  const DotCase cases[] = {
      {"1022 plain", plain(1022), 0},
      {"1023 plain", plain(1023), 1},
      {"1024 plain", plain(1024), 1},
      {"2046 plain", plain(2046), 1},
      {"2047 plain", plain(2047), 2},
      {"255 groups", groups(255), 0},
      {"1023 groups", groups(1023), 1},
      {"one row of 80", plain(81 * 1024 - 2), 80},
      {"81st dot on a new row", plain(81 * 1024 - 1), 81},
  };
  for (const DotCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.write("msg.dat", c.input);
    const RunResult run = run_binary(dir);
    EXPECT_EQ(run.status, 0);
    std::string expected = "converting\r\n";
    for (std::size_t i = 0; i < c.dots; ++i) expected += (i == 80 ? "\r\n." : ".");
    EXPECT_BYTES(run.output, expected);
    EXPECT_BYTES(run.output, console_text(c.input));  // the independent model agrees
    EXPECT_BYTES(dir.read("newmsg.dat"), converted(c.input));
  }
}

TEST(Conversion, MissingInputIsCreatedEmpty) {
  ScratchDir dir;
  const RunResult run = run_binary(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_BYTES(run.output, "converting\r\n");
  ASSERT_TRUE(dir.exists("msg.dat"));
  EXPECT_BYTES(dir.read("msg.dat"), "");
  EXPECT_BYTES(dir.read("newmsg.dat"), "");
}

TEST(Conversion, AnOldLongerOutputIsReplaced) {
  ScratchDir dir;
  dir.write("msg.dat", plain(100));
  dir.write("newmsg.dat", std::string(10000, 'x'));
  EXPECT_EQ(run_binary(dir).status, 0);
  EXPECT_BYTES(dir.read("newmsg.dat"), plain(100));
}

TEST(Conversion, LargeMixedInput) {
  std::string input;
  for (int i = 0; i < 200000; ++i) {
    input += static_cast<char>(i * 7 % 256);
    if (i % 37 == 0) input += bytes({0xFF, i % 256, 0xFF, 9});
  }
  ScratchDir dir;
  dir.write("msg.dat", input);
  const RunResult run = run_binary(dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_BYTES(dir.read("newmsg.dat"), converted(input));
  EXPECT_BYTES(run.output, console_text(input));
}

// --help or --version alone is answered without touching a file; any other
// argument is ignored and the conversion runs.
TEST(CommandLine, HelpAndVersionAloneTouchNoFile) {
  struct Case {
    std::vector<std::string> args;
    std::string starts_with;  // empty: a conversion
  };
  const Case cases[] = {
      {{"--help"}, "Usage: xmsg\n"}, {{"--version"}, "xmsg 1."},
      {{"--help", "--version"}, ""}, {{"-h"}, ""},
      {{"--versions"}, ""},          {{"anything"}, ""},
  };
  for (const Case& c : cases) {
    for (const bool files_exist : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (files_exist ? ", files exist" : ""));
      ScratchDir dir;
      if (files_exist) {
        dir.write("msg.dat", plain(3000));
        dir.write("newmsg.dat", "old");
      }
      RunOptions options;
      options.args = c.args;
      const RunResult run = run_binary(dir, options);
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.status, 0);
      if (c.starts_with.empty()) {
        EXPECT_BYTES(run.output, console_text(files_exist ? plain(3000) : ""));
        EXPECT_BYTES(dir.read("newmsg.dat"), files_exist ? plain(3000) : "");
        continue;
      }
      EXPECT_EQ(run.output.rfind(c.starts_with, 0), 0u) << run.output;
      EXPECT_EQ(run.output.back(), '\n');
      EXPECT_EQ(dir.exists("msg.dat"), files_exist);
      if (files_exist) {
        EXPECT_BYTES(dir.read("msg.dat"), plain(3000));
        EXPECT_BYTES(dir.read("newmsg.dat"), "old");
      } else {
        EXPECT_FALSE(dir.exists("newmsg.dat"));
      }
    }
  }
}

// Standard output opened on msg.dat itself, ahead of the read position, as
// `{ printf '%40000s' ''; xmsg; } 1<>msg.dat` does: the banner and the first
// 39 dots land where reading has not yet come, and are read back, as they
// are when each read goes to the file.
// As Unix utilities do: an answer that cannot be written is a failure, said
// on standard error, and still no file is touched.
TEST(CommandLine, AnAnswerThatCannotBeWrittenFails) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    ScratchDir dir;
    dir.write("msg.dat", "abc");
    RunOptions options;
    options.args = {arg};
    options.out = Stdout::DevFull;
    options.capture_stderr = true;
    const RunResult run = run_binary(dir, options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_BYTES(run.error_output, "xmsg: write error: No space left on device\n");
    EXPECT_FALSE(dir.exists("newmsg.dat"));
  }
}

TEST(ConsoleIntoTheInput, WhatIsPrintedAheadIsReadBack) {
  ScratchDir dir;
  const std::size_t size = 200000;
  const std::size_t offset = 40000;
  dir.write("msg.dat", std::string(offset, ' ') + std::string(size - offset, 'A'));
  RunOptions options;
  options.out = Stdout::Input;
  options.console_offset = static_cast<std::int64_t>(offset);
  const RunResult run = run_binary(dir, options);
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
  EXPECT_EQ(run.status, 0);
  const std::string ahead = "converting\r\n" + std::string(39, '.');
  EXPECT_BYTES(dir.read("newmsg.dat"),
               std::string(offset, ' ') + ahead + std::string(size - offset - ahead.size(), 'A'));
  const std::string input = dir.read("msg.dat");
  ASSERT_EQ(input.size(), size);
  EXPECT_BYTES(input.substr(offset, ahead.size()), ahead);
}

}  // namespace
}  // namespace xmsg::testing

namespace xmsg::testing {
namespace {

// A parent that left its pipe non-blocking, and reads it a second late: the
// console's writes meet a full pipe again and again. Every byte must still
// arrive, in order, also a report that comes after many dots.
TEST(NonBlockingConsole, EveryByteArrivesInOrder) {
  const std::string input(std::size_t{32} << 20, 'a');
  struct Case {
    const char* name;
    std::optional<long> max_file_size;  // to fail with 61 after many dots
  };
  for (const Case& c : {Case{"a whole run", std::nullopt}, Case{"a run that fails", 8L << 20}}) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.max_file_size = c.max_file_size;
    ScratchDir to_file;
    to_file.write("msg.dat", input);
    const RunResult expected = run_binary(to_file, options);
    ASSERT_TRUE(expected.exited);
    ASSERT_GT(expected.output.size(), 2 * 4096u) << "no more than the pipe holds";

    ScratchDir to_pipe;
    to_pipe.write("msg.dat", input);
    options.out = Stdout::SlowPipe;
    const RunResult run = run_binary(to_pipe, options);
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_BYTES(run.output, expected.output);
    EXPECT_BYTES(to_pipe.read("newmsg.dat"), to_file.read("newmsg.dat"));
  }
}

}  // namespace
}  // namespace xmsg::testing

namespace xmsg::testing {
namespace {

// The read position may reach 2^31 - 1 but not 2^31: a file of 2^31 - 1
// bytes converts whole, one a byte longer fails at its last byte. Sparse, so
// only the output costs disk space (2 GiB, for a moment).
TEST(LargeInput, ConvertsUpToTheLastLegalPosition) {
  const std::uintmax_t limit = (std::uintmax_t{1} << 31) - 1;
  for (const std::uintmax_t size : {limit, limit + 1}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    dir.write("msg.dat", "");
    std::filesystem::resize_file(dir / "msg.dat", size);
    RunOptions options;
    options.time_limit = std::chrono::minutes(5);
    const RunResult run = run_binary(dir, options);
    ASSERT_TRUE(run.exited) << "signal " << run.signal;
    // 2^31 passes either way: the last one reads nothing, or fails.
    std::string expected = console_with_dots(std::size_t{1} << 21);
    if (size == limit) {
      EXPECT_EQ(run.status, 0);
    } else {
      EXPECT_EQ(run.status, 63);
      expected += report_line("Bad record number", "1100:0060");
    }
    EXPECT_BYTES(run.output, expected);
    EXPECT_EQ(std::filesystem::file_size(dir / "newmsg.dat"), limit);
    std::filesystem::remove(dir / "newmsg.dat");
  }
}

}  // namespace
}  // namespace xmsg::testing
