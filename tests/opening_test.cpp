/*
 * Checks how DataFiles opens a file, by running it against a fake platform that answers from its
 * own small set of files or from answers queued beforehand. A table of cases drives the mode
 * letter, the fallbacks and the error each refusal turns into; the single tests after it cover
 * channel numbers, one file under two names, standard output, memory and long paths. Each test
 * sets up the fake, calls open, and then reads the error raised, the requests the fake recorded
 * and the handles left. Queued answers are used up in order, so they must be in place before the
 * open they are meant for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "channels/data_files.h"
#include "fake_platform.h"
#include "run_error_matchers.h"

namespace xmsg::testing {
namespace {

// The reason changes the error. At an open, a bare denial ends as PathFileAccessError, but a lock
// or sharing violation as PermissionDenied. At a creation, a bare denial gives TooManyFiles and
// only Protection gives PathFileAccessError.
Outcome denied(RefusalReason why = RefusalReason::None) {
  return Outcome::refused(Refusal::AccessDenied, why);
}
// Given to the first open, this sends DataFiles on to create the file. Given to a creation, or to
// the open after one, it is the final answer, FileNotFound.
Outcome not_found() {
  return Outcome::refused(Refusal::FileNotFound);
}
// Keeps its own error, PathNotFound, only on the first open. After a creation it ends as
// PathFileAccessError in binary mode and TooManyFiles in output mode.
Outcome no_path() {
  return Outcome::refused(Refusal::PathNotFound);
}
// A device fault and not a refusal, yet binary mode falls back on it just as it does on a denial,
// while output mode reports PermissionDenied.
Outcome write_protected() {
  return Outcome::device(DeviceFault::WriteProtected);
}
// The mode picks the error for this one: PathFileAccessError for binary, TooManyFiles for output.
// Binary mode does not fall back to a lesser access on it.
Outcome other() {
  return Outcome::refused(Refusal::Other);
}

// One opening: what the fake holds and answers, then what must come of it. The members with
// defaults may be left out of a row, which then scripts no answers and expects success.
struct OpeningCase {
  const char* name;
  // Either case of the letter is taken; one row opens with a capital O.
  const char* mode;
  bool file_exists = false;
  std::vector<Outcome> open_answers{};  // the answers of the open requests, in turn
  // Reached only when the first open finds nothing, so the rows that fill this start with
  // file_exists false.
  std::vector<Outcome> create_answers{};
  // Empty means the opening must succeed.
  std::optional<ErrorCode> expected{};
  std::vector<Access> expected_opens{};  // the access of each open request
  // False only where the creation itself was refused. A file that was created stays, even if the
  // open after it fails.
  bool file_exists_after = true;
};

// A failing case is shown by its name.
void PrintTo(const OpeningCase& c, std::ostream* out) {
  *out << c.name;
}

// Binary mode tries these three in this order for as long as it is denied; output mode asks for W
// alone.
constexpr auto RW = Access::ReadWrite;
constexpr auto W = Access::WriteOnly;
constexpr auto R = Access::ReadOnly;

// Requests beyond the queued answers are answered from the fake's files. Take "binary denied after
// creation": the first RW open is told not found, the file is created, the second RW open is
// denied, and the W open has no queued answer left and succeeds. That makes RW, RW, W, with no
// error.
const OpeningCase kCases[] = {
    {.name = "binary opens",
     .mode = "b",
     .file_exists = true,
     .expected_opens = {RW},
     .file_exists_after = true},
    {.name = "output opens",
     .mode = "o",
     .file_exists = true,
     .expected_opens = {W},
     .file_exists_after = true},
    {.name = "binary missing is created",
     .mode = "b",
     .file_exists = false,
     .expected_opens = {RW, RW},
     .file_exists_after = true},
    {.name = "output missing is created",
     .mode = "O",
     .file_exists = false,
     .expected_opens = {W, W},
     .file_exists_after = true},
    {.name = "binary path not found",
     .mode = "b",
     .file_exists = true,
     .open_answers = {no_path()},
     .expected = ErrorCode::PathNotFound,
     .expected_opens = {RW},
     .file_exists_after = true},
    {.name = "output path not found",
     .mode = "o",
     .file_exists = true,
     .open_answers = {no_path()},
     .expected = ErrorCode::PathNotFound,
     .expected_opens = {W},
     .file_exists_after = true},
    {.name = "binary denied falls back to write",
     .mode = "b",
     .file_exists = true,
     .open_answers = {denied()},
     .expected_opens = {RW, W},
     .file_exists_after = true},
    {.name = "binary denied falls back to read",
     .mode = "b",
     .file_exists = true,
     .open_answers = {denied(), denied()},
     .expected_opens = {RW, W, R},
     .file_exists_after = true},
    {.name = "binary denied three times",
     .mode = "b",
     .file_exists = true,
     .open_answers = {denied(), denied(), denied()},
     .expected = ErrorCode::PathFileAccessError,
     .expected_opens = {RW, W, R},
     .file_exists_after = true},
    {.name = "binary denied, last for a lock",
     .mode = "b",
     .file_exists = true,
     .open_answers = {denied(), denied(), denied(RefusalReason::LockViolation)},
     .expected = ErrorCode::PermissionDenied,
     .expected_opens = {RW, W, R},
     .file_exists_after = true},
    {.name = "output denied",
     .mode = "o",
     .file_exists = true,
     .open_answers = {denied()},
     .expected = ErrorCode::PathFileAccessError,
     .expected_opens = {W},
     .file_exists_after = true},
    {.name = "output denied, sharing",
     .mode = "o",
     .file_exists = true,
     .open_answers = {denied(RefusalReason::SharingViolation)},
     .expected = ErrorCode::PermissionDenied,
     .expected_opens = {W},
     .file_exists_after = true},
    {.name = "binary other refusal",
     .mode = "b",
     .file_exists = true,
     .open_answers = {other()},
     .expected = ErrorCode::PathFileAccessError,
     .expected_opens = {RW},
     .file_exists_after = true},
    {.name = "output other refusal",
     .mode = "o",
     .file_exists = true,
     .open_answers = {other()},
     .expected = ErrorCode::TooManyFiles,
     .expected_opens = {W},
     .file_exists_after = true},
    {.name = "binary device failure",
     .mode = "b",
     .file_exists = true,
     .open_answers = {Outcome::device(DeviceFault::DriveNotReady)},
     .expected = ErrorCode::DiskNotReady,
     .expected_opens = {RW},
     .file_exists_after = true},
    {.name = "output device failure",
     .mode = "o",
     .file_exists = true,
     .open_answers = {Outcome::device(DeviceFault::Other)},
     .expected = ErrorCode::DeviceIoError,
     .expected_opens = {W},
     .file_exists_after = true},
    // A read-only medium: binary mode reads the file; output mode fails.
    {.name = "binary on a read-only medium reads",
     .mode = "b",
     .file_exists = true,
     .open_answers = {write_protected(), write_protected()},
     .expected_opens = {RW, W, R},
     .file_exists_after = true},
    {.name = "output on a read-only medium",
     .mode = "o",
     .file_exists = true,
     .open_answers = {write_protected()},
     .expected = ErrorCode::PermissionDenied,
     .expected_opens = {W},
     .file_exists_after = true},
    // The open after a creation.
    {.name = "binary gone after creation",
     .mode = "b",
     .file_exists = false,
     .open_answers = {not_found(), not_found()},
     .expected = ErrorCode::FileNotFound,
     .expected_opens = {RW, RW},
     .file_exists_after = true},
    {.name = "binary no path after creation",
     .mode = "b",
     .file_exists = false,
     .open_answers = {not_found(), no_path()},
     .expected = ErrorCode::PathFileAccessError,
     .expected_opens = {RW, RW},
     .file_exists_after = true},
    {.name = "output no path after creation",
     .mode = "o",
     .file_exists = false,
     .open_answers = {not_found(), no_path()},
     .expected = ErrorCode::TooManyFiles,
     .expected_opens = {W, W},
     .file_exists_after = true},
    {.name = "binary denied after creation",
     .mode = "b",
     .file_exists = false,
     .open_answers = {not_found(), denied()},
     .expected_opens = {RW, RW, W},
     .file_exists_after = true},
    // A refused creation.
    {.name = "creation denied, no reason",
     .mode = "b",
     .file_exists = false,
     .create_answers = {denied()},
     .expected = ErrorCode::TooManyFiles,
     .expected_opens = {RW},
     .file_exists_after = false},
    {.name = "creation denied, no entry left",
     .mode = "o",
     .file_exists = false,
     .create_answers = {denied(RefusalReason::NoDirectoryEntry)},
     .expected = ErrorCode::TooManyFiles,
     .expected_opens = {W},
     .file_exists_after = false},
    {.name = "creation denied by protection",
     .mode = "b",
     .file_exists = false,
     .create_answers = {denied(RefusalReason::Protection)},
     .expected = ErrorCode::PathFileAccessError,
     .expected_opens = {RW},
     .file_exists_after = false},
    {.name = "creation: file not found",
     .mode = "o",
     .file_exists = false,
     .create_answers = {not_found()},
     .expected = ErrorCode::FileNotFound,
     .expected_opens = {W},
     .file_exists_after = false},
    {.name = "binary creation, other",
     .mode = "b",
     .file_exists = false,
     .create_answers = {other()},
     .expected = ErrorCode::PathFileAccessError,
     .expected_opens = {RW},
     .file_exists_after = false},
    {.name = "output creation, other",
     .mode = "o",
     .file_exists = false,
     .create_answers = {other()},
     .expected = ErrorCode::TooManyFiles,
     .expected_opens = {W},
     .file_exists_after = false},
    {.name = "creation device failure",
     .mode = "o",
     .file_exists = false,
     .create_answers = {Outcome::device(DeviceFault::WriteProtected)},
     .expected = ErrorCode::PermissionDenied,
     .expected_opens = {W},
     .file_exists_after = false},
};

// Carries no state of its own; it lets every row run and fail as a separate test.
class OpeningTable : public ::testing::TestWithParam<OpeningCase> {};

// Runs one row from a fresh fake, then compares the error, the exact run of open requests, the
// file and the handles.
TEST_P(OpeningTable, AnswersAsTheTablesSay) {
  const OpeningCase& c = GetParam();
  FakePlatform fake;
  if (c.file_exists) fake.put_file("f.dat", "old");
  for (const Outcome& o : c.open_answers) fake.answer_next(Op::Open, o);
  for (const Outcome& o : c.create_answers) fake.answer_next(Op::Create, o);
  DataFiles files(fake);

  // Gives the error code that open raised, or nothing if it raised none, so it compares directly
  // with the optional in the row.
  const auto code = raised_by([&] { files.open(c.mode, 4, "f.dat", DataFiles::kNoRecordLength); });

  EXPECT_EQ(code, c.expected);
  // Comparing the whole sequence catches a fallback too many as well as one that is missing.
  std::vector<Access> opens;
  for (const Request& r : fake.requests_of(Op::Open)) opens.push_back(r.access);
  EXPECT_EQ(opens, c.expected_opens);
  EXPECT_EQ(fake.exists("f.dat"), c.file_exists_after);
  // A file that the opening had to create must be empty; "old" is only there when the row put it
  // there.
  if (c.file_exists_after && !c.file_exists) {
    EXPECT_EQ(fake.contents("f.dat"), "");
  }
  // A failed opening leaves neither a record nor a handle behind.
  EXPECT_EQ(files.any_open(), !c.expected.has_value());
  // One handle on success, even after several tries: the refused ones must not count.
  EXPECT_EQ(fake.open_handles(), c.expected ? 0u : 1u);
  // Opening reads and writes nothing.
  EXPECT_TRUE(fake.requests_of(Op::Read).empty());
  EXPECT_TRUE(fake.requests_of(Op::Write).empty());
  // Output mode replaces the content, but the old bytes are not cut by the opening itself.
  EXPECT_TRUE(fake.requests_of(Op::Cut).empty());
}

// Test names in GoogleTest may hold only letters, digits and underscores and must be unique, so
// "output denied, sharing" becomes "output_denied__sharing". Two rows whose names differ only in
// punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Opening, OpeningTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    // The cast matters because isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

// A call that is wrong in its arguments alone, whatever the file system holds.
struct CheckCase {
  const char* name;
  const char* mode;
  int number;
  ErrorCode expected;
};

// The last row is wrong in both mode and number, and so fixes which check comes first.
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
    // The file is there, so a refusal cannot come from a missing name.
    fake.put_file("f.dat", "");
    DataFiles files(fake);
    EXPECT_EQ(raised_by([&] { files.open(c.mode, c.number, "f.dat", -1); }), c.expected);
    // The full path may have been made; nothing reached the file system.
    EXPECT_TRUE(std::all_of(fake.requests.begin(), fake.requests.end(),
                            [](const Request& r) { return r.op == Op::Allocate; }));
    EXPECT_FALSE(files.any_open());
  }
}

// The second open names another file in another mode, so only the channel number can be the cause.
// The single open request shows that the platform was not asked again.
TEST(OpeningChecks, ChannelAlreadyOpen) {
  FakePlatform fake;
  fake.put_file("a.dat", "");
  fake.put_file("b.dat", "");
  DataFiles files(fake);
  files.open("b", 1, "a.dat", -1);
  EXPECT_EQ(raised_by([&] { files.open("o", 1, "b.dat", -1); }), ErrorCode::FileAlreadyOpen);
  EXPECT_EQ(fake.requests_of(Op::Open).size(), 1u);
}

// The name is compared before any request: the two opens counted are those of channels 1 and 3,
// and the refused one on channel 2 adds none.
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

// Two names of one file (a link): output there would cut the file being read.
TEST(OpeningChecks, OutputOnAnotherNameOfAnOpenFileIsRefused) {
  // The names differ here, so comparing full paths cannot find the clash; the identity of the file
  // has to.
  FakePlatform fake;
  fake.put_file("msg.dat", "abc");
  fake.link("msg.dat", "newmsg.dat");
  DataFiles files(fake);
  files.open("b", 1, "msg.dat", -1);
  EXPECT_EQ(raised_by([&] { files.open("o", 2, "newmsg.dat", -1); }), ErrorCode::FileAlreadyOpen);
  // Only channel 1's handle is left, and the lookups below show that its record survived while
  // channel 2 got none.
  EXPECT_EQ(fake.open_handles(), 1u);
  EXPECT_EQ(files.lookup(1).number, 1);
  EXPECT_EQ(raised_by([&] { files.lookup(2); }), ErrorCode::BadFileNameOrNumber);
  EXPECT_TRUE(fake.requests_of(Op::Write).empty());
  EXPECT_TRUE(fake.requests_of(Op::Cut).empty());
  EXPECT_BYTES(fake.contents("msg.dat"), "abc");
}

// Standard output writing into newmsg.dat would put the console's bytes
// among the converted ones.
TEST(OpeningChecks, OutputThatIsTheConsoleFileIsRefused) {
  FakePlatform fake;
  fake.put_file("msg.dat", "abc");
  fake.put_file("newmsg.dat", "old");
  fake.console_file = "newmsg.dat";
  DataFiles files(fake);
  files.open("b", 1, "msg.dat", -1);
  EXPECT_EQ(raised_by([&] { files.open("o", 2, "newmsg.dat", -1); }), ErrorCode::FileAlreadyOpen);
  EXPECT_EQ(fake.open_handles(), 1u);
  EXPECT_TRUE(fake.requests_of(Op::Cut).empty());
  EXPECT_BYTES(fake.contents("newmsg.dat"), "old");
}

// Without standard output's identity neither the same-file check nor the
// read-ahead's could be made: the opening is refused by the answer, before
// anything is opened or made.
TEST(OpeningChecks, WithoutTheConsolesIdentityNothingIsOpenedOrMade) {
  // The errors are those the table gives for the same answers to an open. Binary mode does not
  // fall back here, not even on a denial.
  struct Case {
    const char* mode;
    Outcome answer;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"b", other(), ErrorCode::PathFileAccessError},
      {"o", other(), ErrorCode::TooManyFiles},
      {"o", Outcome::device(DeviceFault::Other), ErrorCode::DeviceIoError},
      {"b", denied(RefusalReason::SharingViolation), ErrorCode::PermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    FakePlatform fake;
    fake.console_identity_answer = c.answer;
    DataFiles files(fake);
    EXPECT_EQ(raised_by([&] { files.open(c.mode, 1, "msg.dat", -1); }), c.expected);
    EXPECT_TRUE(fake.requests_of(Op::Open).empty());
    EXPECT_TRUE(fake.requests_of(Op::Create).empty());
    EXPECT_FALSE(fake.exists("msg.dat"));
    EXPECT_FALSE(files.any_open());
  }
}

// Only the output's content is replaced; the platform judges a planted file
// by that.
TEST(OpeningChecks, EachOpenSaysWhatItIsFor) {
  FakePlatform fake;
  fake.put_file("in.dat", "x");
  // Denies the first open, so that binary mode asks a second time, for writing only.
  fake.answer_next(Op::Open, Outcome::refused(Refusal::AccessDenied));
  DataFiles files(fake);
  files.open("b", 1, "in.dat", -1);
  files.open("o", 2, "out.dat", -1);
  std::vector<std::pair<std::string, OpenFor>> opens;
  for (const Request& r : fake.requests_of(Op::Open)) opens.emplace_back(r.name, r.purpose);
  // The purpose follows the mode and not the access: in.dat is opened for Reading even on the
  // write-only try. out.dat does not exist, so it is opened once before its creation and once
  // after.
  const std::vector<std::pair<std::string, OpenFor>> expected = {
      {"in.dat", OpenFor::Reading},
      {"in.dat", OpenFor::Reading},
      {"out.dat", OpenFor::Replacing},
      {"out.dat", OpenFor::Replacing},
  };
  EXPECT_EQ(opens, expected);
}

// The record's memory is obtained before the file is opened, so running out leaves no handle to
// give back.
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
  // Checked while files still exists, so it is the failed open that freed the record and not the
  // destructor.
  EXPECT_EQ(fake.memory_resource.live, 0);
}

// The full path is the directory, a slash and the name, in capitals: 1 + 300 + 6 = 307 characters,
// none of them cut off.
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
