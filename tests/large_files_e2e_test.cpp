// Data files past 2 GiB, as a 32-bit build meets them as much as a 64-bit
// one: the open, the file's identity and its mode must not depend on the
// size. The files are sparse, with known bytes at the places that matter, so
// that making them costs nothing and reading back a few blocks tells all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "bytes.h"
#include "child_process.h"
#include "conversion_model.h"
#include "program_runner.h"

namespace xmsg::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// The last read position the conversion may reach.
constexpr std::int64_t kLimit = (std::int64_t{1} << 31) - 1;
constexpr std::size_t kBlock = 4096;

// Bytes at an offset of a file, written and read back by offset, whatever
// the file's size.
void write_at(const fs::path& file, std::int64_t offset, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << file;
  const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
  ::close(fd);
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << "at " << offset;
}

std::string read_at(const fs::path& file, std::int64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(cannot open " + file.string() + ")";
  const ssize_t n = ::pread(fd, bytes.data(), count, offset);
  ::close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

struct stat stat_of(const fs::path& file) {
  struct stat about {};
  EXPECT_EQ(::stat(file.c_str(), &about), 0) << file;
  return about;
}

// Text without the escape byte, so that it converts to itself; a different
// one at each place.
std::string text_block(char first) {
  std::string bytes(kBlock, ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(first + i % 23);
  return bytes;
}

// A sparse file of `size` bytes with known blocks at its start, just before
// the last legal position, just past it, and at its end.
struct LargeFile {
  std::int64_t size;
  std::string head = text_block('a');
  std::string before_limit = text_block('A');
  std::string past_limit = text_block('0');
  std::string tail = text_block('!');

  void make(const fs::path& file) const {
    write_at(file, 0, head);
    write_at(file, kLimit - static_cast<std::int64_t>(kBlock), before_limit);
    write_at(file, kLimit, past_limit);
    write_at(file, size - static_cast<std::int64_t>(kBlock), tail);
  }
  // The file is as it was made: same size, same blocks, and no block
  // allocated that was not (a write anywhere would allocate one).
  void expect_untouched(const fs::path& file, const struct stat& made) const {
    const struct stat now = stat_of(file);
    EXPECT_EQ(now.st_size, size);
    EXPECT_EQ(now.st_blocks, made.st_blocks);
    EXPECT_BYTES(read_at(file, 0, kBlock), head);
    EXPECT_BYTES(read_at(file, kLimit - static_cast<std::int64_t>(kBlock), kBlock), before_limit);
    EXPECT_BYTES(read_at(file, kLimit, kBlock), past_limit);
    EXPECT_BYTES(read_at(file, size - static_cast<std::int64_t>(kBlock), kBlock), tail);
  }
};

// Sizes past 2 GiB: one a 32-bit signed size cannot hold, one a 32-bit
// unsigned size would take for 8 KiB.
constexpr std::int64_t kSizes[] = {3 * kGiB, 4 * kGiB + 2 * kBlock};

void expect_ran(const RunResult& run) {
  ASSERT_FALSE(run.timed_out) << "the program hung";
  ASSERT_TRUE(run.exited) << "signal " << run.signal;
}

// The first 2^31 - 1 bytes are converted, the read of the next one fails,
// and the new file has the old one's mode.
TEST(PastTwoGiB, TheFirstTwoGiBAreConvertedThenTheRecordNumberIsBad) {
  for (const std::int64_t size : kSizes) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const LargeFile input{size};
    input.make(dir / "msg.dat");
    ASSERT_EQ(::chmod((dir / "msg.dat").c_str(), 0640), 0);
    const struct stat made = stat_of(dir / "msg.dat");
    RunOptions options;
    options.umask = 022;
    options.time_limit = std::chrono::minutes(10);
    const RunResult run = run_binary(dir, options);
    expect_ran(run);
    EXPECT_EQ(run.status, 63);
    EXPECT_BYTES(run.output, console_with_dots(std::size_t{1} << 21) +
                                 report_line("Bad record number", "1100:0060"));
    const fs::path output = dir / "newmsg.dat";
    const struct stat written = stat_of(output);
    EXPECT_EQ(written.st_size, kLimit);
    EXPECT_EQ(written.st_mode & 07777, 0640u);
    EXPECT_BYTES(read_at(output, 0, kBlock), input.head);
    EXPECT_BYTES(read_at(output, kLimit - static_cast<std::int64_t>(kBlock), kBlock + 1),
                 input.before_limit);
    input.expect_untouched(dir / "msg.dat", made);
    fs::remove(output);
  }
}

struct TwoNamesCase {
  const char* name;
  std::function<void(const ScratchDir&)> link;
};

// One large file under both names is refused before anything is cut or
// written, as a small one is.
TEST(PastTwoGiB, OneFileUnderTwoNamesIsRefusedAsAlreadyOpen) {
  const TwoNamesCase cases[] = {
      {"hard link",
       [](const ScratchDir& d) { fs::create_hard_link(d / "msg.dat", d / "newmsg.dat"); }},
      {"newmsg.dat links to msg.dat",
       [](const ScratchDir& d) { fs::create_symlink("msg.dat", d / "newmsg.dat"); }},
  };
  for (const std::int64_t size : kSizes) {
    for (const TwoNamesCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size));
      ScratchDir dir;
      const LargeFile input{size};
      input.make(dir / "msg.dat");
      const struct stat made = stat_of(dir / "msg.dat");
      c.link(dir);
      const RunResult run = run_binary(dir);
      expect_ran(run);
      EXPECT_EQ(run.status, 55);
      EXPECT_BYTES(run.output, report_line("File already open", "1100:0020"));
      input.expect_untouched(dir / "msg.dat", made);
    }
  }
}

// `xmsg >>newmsg.dat` with a large newmsg.dat: the dots would land in the
// output. Refused at the opening; the report is all the file gets.
TEST(PastTwoGiB, StandardOutputThatIsNewmsgDatIsRefusedAsAlreadyOpen) {
  for (const std::int64_t size : kSizes) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    const std::string input = random_like(5000);
    dir.write("msg.dat", input);
    const LargeFile old{size};
    old.make(dir / "newmsg.dat");
    RunOptions options;
    options.out = Stdout::Named;
    options.console_name = "newmsg.dat";
    options.console_flags = O_WRONLY | O_APPEND;
    const RunResult run = run_binary(dir, options);
    expect_ran(run);
    EXPECT_EQ(run.status, 55);
    const std::string report = report_line("File already open", "1100:0020");
    const fs::path output = dir / "newmsg.dat";
    EXPECT_EQ(stat_of(output).st_size, size + static_cast<std::int64_t>(report.size()));
    EXPECT_BYTES(read_at(output, size - static_cast<std::int64_t>(kBlock), kBlock + report.size()),
                 old.tail + report);
    EXPECT_BYTES(read_at(output, 0, kBlock), old.head);
    EXPECT_BYTES(dir.read("msg.dat"), input);
  }
}

}  // namespace
}  // namespace xmsg::testing
