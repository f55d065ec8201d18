#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "bytes.h"
#include "channels/data_files.h"
#include "conversion_model.h"
#include "fake_platform.h"
#include "main/frame.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

class Reading : public ::testing::Test {
 protected:
  void open_input(std::string data) {
    fake.put_file("msg.dat", std::move(data));
    files.open("b", 1, "msg.dat", -1);
  }
  int at_end() { return files.at_end_test(1); }
  ByteString read(int count) { return files.counted_read(count, 1); }

  FakePlatform fake;
  DataFiles files{fake};
};

TEST_F(Reading, AtEndOnlyAfterAShortRead) {
  open_input("A");
  EXPECT_EQ(at_end(), 0);
  EXPECT_BYTES(read(1), "A");
  EXPECT_EQ(at_end(), 0);  // the position is at the end, but no read came up short
  EXPECT_BYTES(read(1), "");
  EXPECT_EQ(at_end(), -1);
}

TEST_F(Reading, EmptyFile) {
  open_input("");
  EXPECT_EQ(at_end(), 0);
  EXPECT_BYTES(read(1), "");
  EXPECT_EQ(at_end(), -1);
}

TEST_F(Reading, ReadOfThreeNearTheEnd) {
  struct Case {
    std::string data;
    std::string expected;
    int at_end;
  };
  for (const Case& c :
       {Case{"xyz", "xyz", 0}, Case{"xy", "xy", -1}, Case{"x", "x", -1}, Case{"", "", -1}}) {
    SCOPED_TRACE(c.data.size());
    FakePlatform local;
    local.put_file("msg.dat", c.data);
    DataFiles f(local);
    f.open("b", 1, "msg.dat", -1);
    EXPECT_BYTES(f.counted_read(3, 1), c.expected);
    EXPECT_EQ(f.at_end_test(1), c.at_end);
    EXPECT_EQ(f.lookup(1).read_position, static_cast<int>(c.data.size()));
  }
}

// A regular file's handle is where the read-aheads left it: they read on
// from there and position nothing.
TEST_F(Reading, ReadsAheadFromTheReadPosition) {
  open_input("abcdef");
  EXPECT_BYTES(read(1), "a");
  EXPECT_BYTES(read(3), "bcd");
  EXPECT_BYTES(read(2), "ef");
  EXPECT_EQ(at_end(), 0);
  ASSERT_EQ(fake.requests_of(Op::Read).size(), 1u);
  // The read-ahead bytes have run out: the next read goes to the file again.
  EXPECT_BYTES(read(1), "");
  EXPECT_EQ(at_end(), -1);
  EXPECT_EQ(fake.requests_of(Op::Read).size(), 2u);
  EXPECT_EQ(fake.requests_of(Op::Seek).size(), 0u);
}

// Where a read needs bytes from before the handle's position, or the file's
// position may move by other means, the read-ahead positions it first.
TEST_F(Reading, AReadAheadPositionsTheHandleWhereItIsElsewhere) {
  struct Case {
    const char* name;
    bool regular;
    std::vector<std::int64_t> seeks;
  };
  const Case cases[] = {
      {"regular file", true, {1}},
      {"device", false, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    local.put_file("msg.dat", "abcdef");
    local.files.at("msg.dat")->regular = c.regular;
    local.answer_next(Op::Read, Answer{Outcome::granted(), 2});  // a short read-ahead
    DataFiles f(local);
    f.open("b", 1, "msg.dat", -1);
    EXPECT_BYTES(f.counted_read(1, 1), "a");
    EXPECT_BYTES(f.counted_read(3, 1), "bcd");  // from 1, where the handle is at 2
    EXPECT_EQ(f.at_end_test(1), 0);
    std::vector<std::int64_t> seeks;
    for (const Request& r : local.requests_of(Op::Seek)) seeks.push_back(r.offset);
    EXPECT_EQ(seeks, c.seeks);
  }
}

// Refuses every read of more than three bytes: the read-aheads.
std::function<std::optional<Answer>(const Request&)> refuse_read_ahead(Outcome how) {
  return [how](const Request& r) -> std::optional<Answer> {
    if (r.op == Op::Read && r.count > 3) return Answer{how};
    return std::nullopt;
  };
}

TEST_F(Reading, ARefusedReadAheadFallsBackToTheExactRequest) {
  open_input("ab");
  fake.hook = refuse_read_ahead(Outcome::device(DeviceFault::Other));
  EXPECT_BYTES(read(1), "a");
  EXPECT_BYTES(read(3), "b");
  EXPECT_EQ(at_end(), -1);
  std::vector<std::size_t> counts;
  for (const Request& r : fake.requests_of(Op::Read)) counts.push_back(r.count);
  EXPECT_EQ(counts, (std::vector<std::size_t>{65536, 1, 65536, 3}));
  // Each exact read positions the file itself; the read-aheads, where the
  // handle already was, do not.
  std::vector<std::int64_t> seeks;
  for (const Request& r : fake.requests_of(Op::Seek)) seeks.push_back(r.offset);
  EXPECT_EQ(seeks, (std::vector<std::int64_t>{0, 1}));
}

// Standard output written into the input file: every read goes to the file,
// so what the program printed there is read back.
TEST_F(Reading, AnInputThatIsTheConsoleIsReadOnlyAsAsked) {
  fake.console_file = "msg.dat";
  open_input("abcdef");
  EXPECT_BYTES(read(1), "a");
  fake.files.at("msg.dat")->data[1] = '.';
  EXPECT_BYTES(read(3), ".cd");
  std::vector<std::size_t> counts;
  for (const Request& r : fake.requests_of(Op::Read)) counts.push_back(r.count);
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(fake.requests_of(Op::Seek).size(), 2u);
}

TEST_F(Reading, CountZeroChangesNothing) {
  open_input("ab");
  read(3);
  ASSERT_EQ(at_end(), -1);
  const std::size_t before = fake.requests.size();
  EXPECT_BYTES(read(0), "");
  EXPECT_EQ(at_end(), -1);
  EXPECT_EQ(files.lookup(1).read_position, 2);
  EXPECT_EQ(fake.requests.size(), before);
}

TEST_F(Reading, ReadsAfterTheEndStayAtTheEnd) {
  open_input("a");
  read(2);
  EXPECT_BYTES(read(1), "");
  EXPECT_EQ(at_end(), -1);
  EXPECT_EQ(files.lookup(1).read_position, 1);
}

TEST_F(Reading, AFileThatGrewIsReadOnAndTheFlagClears) {
  open_input("a");
  read(2);
  ASSERT_EQ(at_end(), -1);
  fake.files["msg.dat"]->data += "bc";
  EXPECT_BYTES(read(2), "bc");
  EXPECT_EQ(at_end(), 0);
}

TEST_F(Reading, EveryByteValueIsData) {
  const std::string data(
      "\x1A\x00\x0D\x0A\xFF"
      "z",
      6);
  open_input(data);
  std::string got;
  for (int i = 0; i < 6; ++i) {
    got += read(1);
    EXPECT_EQ(at_end(), 0);
  }
  EXPECT_BYTES(got, data);
}

TEST_F(Reading, WrongChannels) {
  fake.put_file("newmsg.dat", "");
  open_input("a");
  files.open("o", 2, "newmsg.dat", -1);
  EXPECT_EQ(raised_by([&] { files.at_end_test(2); }), ErrorCode::BadFileMode);
  EXPECT_EQ(raised_by([&] { files.counted_read(1, 2); }), ErrorCode::InputPastEndOfFile);
  EXPECT_EQ(raised_by([&] { files.at_end_test(3); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_EQ(raised_by([&] { files.counted_read(1, 3); }), ErrorCode::BadFileNameOrNumber);
}

struct FailureCase {
  const char* name;
  Op op;
  Outcome outcome;
  ErrorCode expected;
};

const FailureCase kFailures[] = {
    {"positioning refused", Op::Seek, Outcome::refused(Refusal::Other), ErrorCode::BadRecordNumber},
    {"positioning device failure", Op::Seek, Outcome::device(DeviceFault::UnknownMedium),
     ErrorCode::DiskMediaError},
    {"read refused", Op::Read, Outcome::refused(Refusal::AccessDenied),
     ErrorCode::PathFileAccessError},
    {"read refused for a lock", Op::Read,
     Outcome::refused(Refusal::AccessDenied, RefusalReason::LockViolation),
     ErrorCode::PermissionDenied},
    {"read device failure", Op::Read, Outcome::device(DeviceFault::Other),
     ErrorCode::DeviceIoError},
    {"read with no medium", Op::Read, Outcome::device(DeviceFault::DriveNotReady),
     ErrorCode::DiskNotReady},
    {"device failure naming a sharing conflict", Op::Read,
     Outcome{Refusal::None, RefusalReason::SharingViolation, DeviceFault::Other},
     ErrorCode::PermissionDenied},
};

TEST_F(Reading, FailuresKeepThePositionAndFlag) {
  open_input("abc");
  read(3);  // the read-ahead bytes are used up: every further read goes to the file
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    // The read-ahead fails too, so that the exact read's own requests decide.
    fake.hook = [&c](const Request& r) -> std::optional<Answer> {
      if (r.op == c.op) return Answer{c.outcome};
      if (r.op == Op::Read && r.count > 3) return Answer{Outcome::device(DeviceFault::Other)};
      return std::nullopt;
    };
    EXPECT_EQ(raised_by([&] { read(1); }), c.expected);
    EXPECT_EQ(files.lookup(1).read_position, 3);
    EXPECT_EQ(at_end(), 0);
  }
  fake.hook = nullptr;
  fake.files["msg.dat"]->data += "d";
  EXPECT_BYTES(read(2), "d");
}

TEST_F(Reading, ThePositionMayNotReachTwoToTheThirtyFirst) {
  fake.put_file("msg.dat", "");
  fake.files["msg.dat"]->sparse_size = std::int64_t{1} << 32;
  files.open("b", 1, "msg.dat", -1);
  const int kMost = 32767;
  const std::int64_t limit = (std::int64_t{1} << 31) - 1;
  while (limit - files.lookup(1).read_position >= kMost) read(kMost);
  const std::int32_t left = static_cast<std::int32_t>(limit - files.lookup(1).read_position);
  EXPECT_EQ(read(left).size(), static_cast<std::size_t>(left));
  EXPECT_EQ(files.lookup(1).read_position, limit);
  EXPECT_EQ(raised_by([&] { read(1); }), ErrorCode::BadRecordNumber);
  EXPECT_EQ(files.lookup(1).read_position, limit);
}

// The last legal position must be reachable, and the one past it refused,
// however the read is made: from bytes read ahead, or by a request of its own
// once the read-ahead fails.
TEST(ReadingLimit, TheLastPositionIsReachedAndNoneBeyond) {
  const std::int64_t limit = (std::int64_t{1} << 31) - 1;
  constexpr int kMost = 32767;
  struct Case {
    const char* name;
    std::int64_t size;
    bool by_request;
  };
  const Case cases[] = {
      {"2^31 - 1 bytes, ahead", limit, false},
      {"2^31 - 1 bytes, by request", limit, true},
      {"2^31 bytes, ahead", limit + 1, false},
      {"2^31 bytes, by request", limit + 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.put_file("msg.dat", "");
    fake.files["msg.dat"]->sparse_size = c.size;
    bool refuse_read_ahead = false;
    fake.hook = [&](const Request& r) -> std::optional<Answer> {
      if (refuse_read_ahead && r.op == Op::Read && r.count > kMost) {
        return Answer{Outcome::device(DeviceFault::Other)};
      }
      return std::nullopt;
    };
    DataFiles files(fake);
    files.open("b", 1, "msg.dat", -1);
    while (limit - files.lookup(1).read_position >= kMost) files.counted_read(kMost, 1);
    const auto left = static_cast<int>(limit - files.lookup(1).read_position);
    refuse_read_ahead = c.by_request;
    const std::size_t before = fake.requests_of(Op::Read).size();
    EXPECT_EQ(files.counted_read(left, 1).size(), static_cast<std::size_t>(left));
    EXPECT_EQ(files.lookup(1).read_position, limit);
    if (c.size == limit) {
      EXPECT_BYTES(files.counted_read(1, 1), "");
      EXPECT_EQ(files.at_end_test(1), -1);
    } else {
      EXPECT_EQ(raised_by([&] { files.counted_read(1, 1); }), ErrorCode::BadRecordNumber);
    }
    EXPECT_EQ(files.lookup(1).read_position, limit);
    // Each path was taken: the exact reads, or only read-aheads.
    const std::vector<Request> reads = fake.requests_of(Op::Read);
    const bool exact = std::any_of(reads.begin() + static_cast<std::ptrdiff_t>(before), reads.end(),
                                   [](const Request& r) { return r.count <= kMost; });
    EXPECT_EQ(exact, c.by_request);
  }
}

using Hook = std::function<std::optional<Answer>(const Request&)>;

// The read-ahead is only a way of reading: refusing it changes nothing that
// can be seen, and a read that fails for real fails at the same read.
TEST(ReadAhead, RefusedItChangesNothingThatCanBeSeen) {
  struct Outcomes {
    std::string newmsg;
    std::string console;
    int status;
  };
  auto run_with = [](Hook hook) {
    FakePlatform fake;
    fake.put_file("msg.dat", whole_run_input());
    fake.hook = std::move(hook);
    const int status = run_program(fake);
    return Outcomes{fake.contents("newmsg.dat"), fake.console, status};
  };
  const Answer device{Outcome::device(DeviceFault::Other)};
  const Outcomes plain = run_with(nullptr);
  const Outcomes refused = run_with([&](const Request& r) -> std::optional<Answer> {
    if (r.op == Op::Read && r.count > 3) return device;
    return std::nullopt;
  });
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(refused.status, 0);
  EXPECT_BYTES(refused.newmsg, plain.newmsg);
  EXPECT_BYTES(refused.console, plain.console);

  // From the 2000th byte on the medium fails: with or without read-ahead the
  // run stops at the read of that byte, having written the same bytes.
  auto failing_from = [](std::int64_t bad, bool refuse_ahead) -> Hook {
    // Follows the handle's position as the fake moves it: the file is longer
    // than the bad byte's offset.
    return [=, position = std::int64_t{0}](const Request& r) mutable -> std::optional<Answer> {
      if (r.op == Op::Seek) position = r.offset;
      if (r.op != Op::Read) return std::nullopt;
      if (refuse_ahead && r.count > 3) return Answer{Outcome::device(DeviceFault::Other)};
      if (position >= bad) return Answer{Outcome::device(DeviceFault::Other)};
      // A read that reaches the bad byte delivers what lies before it.
      const auto delivered =
          std::min<std::int64_t>(static_cast<std::int64_t>(r.count), bad - position);
      position += delivered;
      return Answer{Outcome::granted(), static_cast<std::size_t>(delivered)};
    };
  };
  const Outcomes ahead = run_with(failing_from(2000, false));
  const Outcomes exact = run_with(failing_from(2000, true));
  EXPECT_EQ(ahead.status, 57);
  EXPECT_EQ(exact.status, 57);
  EXPECT_BYTES(ahead.newmsg, exact.newmsg);
  EXPECT_BYTES(ahead.console, exact.console);
}

}  // namespace
}  // namespace xmsg::testing
