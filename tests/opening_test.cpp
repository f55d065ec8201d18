#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "channels/data_files.h"
#include "fake_platform.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

Outcome denied(RefusalReason why = RefusalReason::None) {
  return Outcome::refused(Refusal::AccessDenied, why);
}
Outcome not_found() {
  return Outcome::refused(Refusal::FileNotFound);
}
Outcome no_path() {
  return Outcome::refused(Refusal::PathNotFound);
}
Outcome write_protected() {
  return Outcome::device(DeviceFault::WriteProtected);
}
Outcome other() {
  return Outcome::refused(Refusal::Other);
}

struct OpeningCase {
  const char* name;
  const char* mode;
  bool file_exists;
  std::vector<Outcome> open_answers;  // the answers of the open requests, in turn
  std::vector<Outcome> create_answers;
  std::optional<ErrorCode> expected;
  std::vector<Access> expected_opens;  // the access of each open request
  bool file_exists_after;
};

constexpr auto RW = Access::ReadWrite;
constexpr auto W = Access::WriteOnly;
constexpr auto R = Access::ReadOnly;

const OpeningCase kCases[] = {
    {"binary opens", "b", true, {}, {}, std::nullopt, {RW}, true},
    {"output opens", "o", true, {}, {}, std::nullopt, {W}, true},
    {"binary missing is created", "b", false, {}, {}, std::nullopt, {RW, RW}, true},
    {"output missing is created", "O", false, {}, {}, std::nullopt, {W, W}, true},
    {"binary path not found", "b", true, {no_path()}, {}, ErrorCode::PathNotFound, {RW}, true},
    {"output path not found", "o", true, {no_path()}, {}, ErrorCode::PathNotFound, {W}, true},
    {"binary denied falls back to write", "b", true, {denied()}, {}, std::nullopt, {RW, W}, true},
    {"binary denied falls back to read",
     "b",
     true,
     {denied(), denied()},
     {},
     std::nullopt,
     {RW, W, R},
     true},
    {"binary denied three times",
     "b",
     true,
     {denied(), denied(), denied()},
     {},
     ErrorCode::PathFileAccessError,
     {RW, W, R},
     true},
    {"binary denied, last for a lock",
     "b",
     true,
     {denied(), denied(), denied(RefusalReason::LockViolation)},
     {},
     ErrorCode::PermissionDenied,
     {RW, W, R},
     true},
    {"output denied", "o", true, {denied()}, {}, ErrorCode::PathFileAccessError, {W}, true},
    {"output denied, sharing",
     "o",
     true,
     {denied(RefusalReason::SharingViolation)},
     {},
     ErrorCode::PermissionDenied,
     {W},
     true},
    {"binary other refusal", "b", true, {other()}, {}, ErrorCode::PathFileAccessError, {RW}, true},
    {"output other refusal", "o", true, {other()}, {}, ErrorCode::TooManyFiles, {W}, true},
    {"binary device failure",
     "b",
     true,
     {Outcome::device(DeviceFault::DriveNotReady)},
     {},
     ErrorCode::DiskNotReady,
     {RW},
     true},
    {"output device failure",
     "o",
     true,
     {Outcome::device(DeviceFault::Other)},
     {},
     ErrorCode::DeviceIoError,
     {W},
     true},
    // A read-only medium: binary mode reads the file; output mode fails.
    {"binary on a read-only medium reads",
     "b",
     true,
     {write_protected(), write_protected()},
     {},
     std::nullopt,
     {RW, W, R},
     true},
    {"output on a read-only medium",
     "o",
     true,
     {write_protected()},
     {},
     ErrorCode::PermissionDenied,
     {W},
     true},
    // The open after a creation.
    {"binary gone after creation",
     "b",
     false,
     {not_found(), not_found()},
     {},
     ErrorCode::FileNotFound,
     {RW, RW},
     true},
    {"binary no path after creation",
     "b",
     false,
     {not_found(), no_path()},
     {},
     ErrorCode::PathFileAccessError,
     {RW, RW},
     true},
    {"output no path after creation",
     "o",
     false,
     {not_found(), no_path()},
     {},
     ErrorCode::TooManyFiles,
     {W, W},
     true},
    {"binary denied after creation",
     "b",
     false,
     {not_found(), denied()},
     {},
     std::nullopt,
     {RW, RW, W},
     true},
    // A refused creation.
    {"creation denied, no reason",
     "b",
     false,
     {},
     {denied()},
     ErrorCode::TooManyFiles,
     {RW},
     false},
    {"creation denied, no entry left",
     "o",
     false,
     {},
     {denied(RefusalReason::NoDirectoryEntry)},
     ErrorCode::TooManyFiles,
     {W},
     false},
    {"creation denied by protection",
     "b",
     false,
     {},
     {denied(RefusalReason::Protection)},
     ErrorCode::PathFileAccessError,
     {RW},
     false},
    {"creation: file not found",
     "o",
     false,
     {},
     {not_found()},
     ErrorCode::FileNotFound,
     {W},
     false},
    {"binary creation, other",
     "b",
     false,
     {},
     {other()},
     ErrorCode::PathFileAccessError,
     {RW},
     false},
    {"output creation, other", "o", false, {}, {other()}, ErrorCode::TooManyFiles, {W}, false},
    {"creation device failure",
     "o",
     false,
     {},
     {Outcome::device(DeviceFault::WriteProtected)},
     ErrorCode::PermissionDenied,
     {W},
     false},
};

class OpeningTable : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(OpeningTable, AnswersAsTheTablesSay) {
  const OpeningCase& c = GetParam();
  FakePlatform fake;
  if (c.file_exists) fake.put_file("f.dat", "old");
  for (const Outcome& o : c.open_answers) fake.answer_next(Op::Open, o);
  for (const Outcome& o : c.create_answers) fake.answer_next(Op::Create, o);
  DataFiles files(fake);

  const auto code = raised_by([&] { files.open(c.mode, 4, "f.dat", DataFiles::kNoRecordLength); });

  EXPECT_EQ(code, c.expected);
  std::vector<Access> opens;
  for (const Request& r : fake.requests_of(Op::Open)) opens.push_back(r.access);
  EXPECT_EQ(opens, c.expected_opens);
  EXPECT_EQ(fake.exists("f.dat"), c.file_exists_after);
  if (c.file_exists_after && !c.file_exists) {
    EXPECT_EQ(fake.contents("f.dat"), "");
  }
  // A failed opening leaves neither a record nor a handle behind.
  EXPECT_EQ(files.any_open(), !c.expected.has_value());
  EXPECT_EQ(fake.open_handles(), c.expected ? 0u : 1u);
  // Opening reads and writes nothing.
  EXPECT_TRUE(fake.requests_of(Op::Read).empty());
  EXPECT_TRUE(fake.requests_of(Op::Write).empty());
  EXPECT_TRUE(fake.requests_of(Op::Cut).empty());
}

INSTANTIATE_TEST_SUITE_P(Opening, OpeningTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

struct CheckCase {
  const char* name;
  const char* mode;
  int number;
  ErrorCode expected;
};

const CheckCase kChecks[] = {
    {"empty mode", "", 1, ErrorCode::BadFileMode},
    {"unknown mode", "x", 1, ErrorCode::BadFileMode},
    {"input mode is not opened here", "i", 1, ErrorCode::BadFileMode},
    {"channel 0", "b", 0, ErrorCode::BadFileNameOrNumber},
    {"channel 256", "b", 256, ErrorCode::BadFileNameOrNumber},
    {"mode checked before number", "z", 0, ErrorCode::BadFileMode},
};

TEST(OpeningChecks, RefuseBeforeAnyRequest) {
  for (const CheckCase& c : kChecks) {
    SCOPED_TRACE(c.name);
    FakePlatform fake;
    fake.put_file("f.dat", "");
    DataFiles files(fake);
    EXPECT_EQ(raised_by([&] { files.open(c.mode, c.number, "f.dat", -1); }), c.expected);
    // The full path may have been made; nothing reached the file system.
    EXPECT_TRUE(std::all_of(fake.requests.begin(), fake.requests.end(),
                            [](const Request& r) { return r.op == Op::Allocate; }));
    EXPECT_FALSE(files.any_open());
  }
}

TEST(OpeningChecks, ChannelAlreadyOpen) {
  FakePlatform fake;
  fake.put_file("a.dat", "");
  fake.put_file("b.dat", "");
  DataFiles files(fake);
  files.open("b", 1, "a.dat", -1);
  EXPECT_EQ(raised_by([&] { files.open("o", 1, "b.dat", -1); }), ErrorCode::FileAlreadyOpen);
  EXPECT_EQ(fake.requests_of(Op::Open).size(), 1u);
}

TEST(OpeningChecks, OutputOnAFileAlreadyOpenIsRefusedButBinaryIsNot) {
  FakePlatform fake;
  fake.put_file("a.dat", "x");
  DataFiles files(fake);
  files.open("o", 1, "a.dat", -1);
  // The full path folds case, so another spelling of the name is the same file.
  EXPECT_EQ(raised_by([&] { files.open("o", 2, "A.DAT", -1); }), ErrorCode::FileAlreadyOpen);
  EXPECT_EQ(raised_by([&] { files.open("b", 3, "a.dat", -1); }), std::nullopt);
  EXPECT_EQ(fake.requests_of(Op::Open).size(), 2u);
}

TEST(OpeningChecks, NoMemoryForTheRecord) {
  FakePlatform fake;
  fake.put_file("a.dat", "");
  fake.memory_resource.exhausted = true;
  DataFiles files(fake);
  EXPECT_EQ(raised_by([&] { files.open("b", 1, "a.dat", -1); }), ErrorCode::OutOfMemory);
  EXPECT_TRUE(fake.requests_of(Op::Open).empty());
  EXPECT_FALSE(files.any_open());
}

TEST(OpeningChecks, ADiscardedRecordGivesItsMemoryBack) {
  FakePlatform fake;
  DataFiles files(fake);
  fake.answer_next(Op::Open, Outcome::refused(Refusal::Other));
  EXPECT_EQ(raised_by([&] { files.open("o", 2, "a.dat", -1); }), ErrorCode::TooManyFiles);
  EXPECT_EQ(fake.memory_resource.live, 0);
}

TEST(OpeningChecks, LongCurrentDirectoryIsKeptWhole) {
  FakePlatform fake;
  fake.directory = "/" + std::string(300, 'd');
  fake.put_file("a.dat", "");
  DataFiles files(fake);
  files.open("b", 1, "a.dat", -1);
  EXPECT_EQ(std::string(files.lookup(1).full_path), "/" + std::string(300, 'D') + "/A.DAT");
}

}  // namespace
}  // namespace xmsg::testing

namespace xmsg::testing {
namespace {

TEST(ClosingAll, ClosesEachChannelOnceInTheOrderOfOpening) {
  FakePlatform fake;
  fake.put_file("a.dat", "abc");
  fake.put_file("b.dat", "old");
  DataFiles files(fake);
  files.close_all();  // nothing open: nothing happens
  EXPECT_TRUE(fake.requests.empty());
  files.open("b", 5, "a.dat", -1);
  files.open("o", 2, "b.dat", -1);
  files.close_all();
  files.close_all();
  const auto closes = fake.requests_of(Op::Close);
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0].handle, 3);  // channel 5, opened first
  EXPECT_EQ(closes[1].handle, 4);
  // The binary channel wrote nothing; the output channel was cut, as nothing
  // was printed to it.
  EXPECT_EQ(fake.contents("a.dat"), "abc");
  EXPECT_EQ(fake.contents("b.dat"), "");
  EXPECT_FALSE(files.any_open());
}

}  // namespace
}  // namespace xmsg::testing
