/*
 * Runs the whole program against an in-memory platform and checks what a user or caller would see:
 * exit status, console bytes, terminal events and files left behind. A test first sets up files,
 * terminal flags and perhaps a hook, then runs once. The hook sees requests as the program makes
 * them and either answers in the platform's place or returns nullopt to let the platform act.
 * Afterwards the platform's records show which handles were closed and what was written.
 */
#include "main/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "bytes.h"
#include "conversion/conversion_run.h"
#include "conversion_model.h"
#include "errors/error_report.h"
#include "fake_platform.h"

namespace xmsg::testing {
namespace {

namespace at = conversion_sites;

// Expected after the last report, and only where standard input and standard output are both
// terminals.
const std::string kPrompt = "\r\nHit any key to return to system\r\n";

// Copies the text into a string, so it can be joined with others and does not depend on how long
// error_report's result lives.
std::string report(ErrorCode code, CallSite site) {
  return std::string(std::string_view(error_report(code, site)));
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override { fake.put_file("msg.dat", whole_run_input()); }
  int run() { return run_program(fake); }
  // Drops the two events that do not concern the terminal and keeps the order of the rest, so a
  // test can compare the whole key-wait sequence.
  std::vector<std::string> key_events() const {
    std::vector<std::string> keys;
    std::copy_if(fake.events.begin(), fake.events.end(), std::back_inserter(keys),
                 [](const std::string& e) { return e != "prepare" && e != "break off"; });
    return keys;
  }
  // Answers a single request, counted from zero among requests of this kind: with n = 2 the first
  // two go through, the third gets the answer and later ones go through again. It replaces a hook
  // set before.
  void fail_nth(Op op, std::size_t n, Answer answer) {
    fake.hook = [=, seen = std::size_t{0}](const Request& r) mutable -> std::optional<Answer> {
      // The count moves only when the kind matches, because && skips seen++ otherwise.
      if (r.op == op && seen++ == n) return answer;
      return std::nullopt;
    };
  }

  FakePlatform fake;
};

TEST_F(Frame, NormalEnd) {
  fake.stdin_terminal = fake.stdout_terminal = true;
  EXPECT_EQ(run(), 0);
  EXPECT_BYTES(fake.console, kRowBelow + "converting\r\n" + kRowBelow + "..");
  // Compared as a whole list, so an extra event such as a key wait would fail here, as would a
  // terminal left muted.
  EXPECT_EQ(fake.events,
            (std::vector<std::string>{"prepare", "break off", "mute terminal", "unmute terminal"}));
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_EQ(fake.memory_resource.live, 0);
}

TEST_F(Frame, OutputCannotBeOpenedOnAnInteractiveConsole) {
  fake.stdin_terminal = fake.stdout_terminal = true;
  fake.put_file("newmsg.dat", "keep");
  // The file exists but refuses writing, so the input is already open when opening the output
  // fails.
  fake.files["newmsg.dat"]->read_only = true;
  EXPECT_EQ(run(), 75);
  EXPECT_BYTES(fake.console, report(ErrorCode::PathFileAccessError, at::kOpenOutput) + kPrompt);
  // The terminal stays muted through the key wait, so keys typed in its
  // pause are not shown; it is put back after the key.
  EXPECT_EQ(key_events(), (std::vector<std::string>{"mute terminal", "pause", "discard keys",
                                                    "read key", "unmute terminal"}));
  EXPECT_EQ(fake.closes_of(3), 1);  // channel 1
  EXPECT_BYTES(fake.contents("newmsg.dat"), "keep");
}

TEST_F(Frame, NoKeyWaitUnlessBothEndsAreTheConsole) {
  // The pair with both ends on the console is left out; the test above covers it.
  for (const auto& [in, out] : {std::pair{false, false}, {true, false}, {false, true}}) {
    SCOPED_TRACE(std::to_string(in) + std::to_string(out));
    FakePlatform local;
    local.stdin_terminal = in;
    local.stdout_terminal = out;
    local.put_file("msg.dat", "x");
    // A directory in place of the input makes the first open fail, the shortest way to a report.
    local.files["msg.dat"]->directory = true;
    EXPECT_EQ(run_program(local), 75);
    EXPECT_BYTES(local.console, report(ErrorCode::PathFileAccessError, at::kOpenInput));
    EXPECT_EQ(std::count(local.events.begin(), local.events.end(), "read key"), 0);
  }
}

using Hook = std::function<std::optional<Answer>(const Request&)>;

// Answers every request that the predicate picks, and only those.
Hook answer_when(std::function<bool(const Request&)> pick, Answer answer) {
  // Captures by copy, so the hook outlives the arguments. Unlike fail_nth it keeps no count, so a
  // repeated request meets the same answer.
  return [=](const Request& r) -> std::optional<Answer> {
    if (pick(r)) return answer;
    return std::nullopt;
  };
}

bool is(const Request& r, Op op) {
  return r.op == op;
}

// The code serves twice: as the expected exit status and as part of the expected report.
struct SiteCase {
  const char* name;
  Hook hook;
  ErrorCode code;
  CallSite site;
};

TEST_F(Frame, EachFailingCallReportsItsOwnAddress) {
  // One and the same refusal gives different codes by where it lands: a path error on the input,
  // too many files on the output, a bad record number when positioning.
  const Answer refused{Outcome::refused(Refusal::Other)};
  // A granted write that takes fewer bytes than asked means a full disk, hence the counts 10 and
  // 0. The last write-out is picked by a size other than 512, which lets whole blocks pass and
  // stops the partial one at closing.
  const SiteCase cases[] = {
      {"open input", answer_when([](auto& r) { return r.name == "msg.dat"; }, refused),
       ErrorCode::PathFileAccessError, at::kOpenInput},
      {"open output", answer_when([](auto& r) { return r.name == "newmsg.dat"; }, refused),
       ErrorCode::TooManyFiles, at::kOpenOutput},
      {"read a byte", answer_when([](auto& r) { return is(r, Op::Read); }, refused),
       ErrorCode::PathFileAccessError, at::kReadByte},
      {"read a tail",
       // The first read-ahead holds "a" and the escape byte only; then reads fail.
       [first = true](const Request& r) mutable -> std::optional<Answer> {
         // Other kinds pass untouched and do not use up the one good read.
         if (!is(r, Op::Read)) return std::nullopt;
         if (std::exchange(first, false)) return Answer{Outcome::granted(), 2};
         return Answer{Outcome::refused(Refusal::Other)};
       },
       ErrorCode::PathFileAccessError, at::kReadTail},
      {"positioning, where the read-ahead fails",
       answer_when([](auto& r) { return is(r, Op::Seek) || (is(r, Op::Read) && r.count > 3); },
                   refused),
       ErrorCode::BadRecordNumber, at::kReadByte},
      {"write-out in the loop",
       answer_when([](auto& r) { return is(r, Op::Write); }, Answer{Outcome::granted(), 10}),
       ErrorCode::DiskFull, at::kPrintItem},
      {"cut in the loop", answer_when([](auto& r) { return is(r, Op::Cut); }, refused),
       ErrorCode::PathFileAccessError, at::kPrintItem},
      {"last write-out",
       answer_when([](auto& r) { return is(r, Op::Write) && r.count != 512; },
                   Answer{Outcome::granted(), 0}),
       ErrorCode::DiskFull, end_sequence_sites::kCloseAll},
      {"closing",
       answer_when([](auto& r) { return is(r, Op::Close) && r.handle == 3; },
                   Answer{Outcome::device(DeviceFault::Other)}),
       ErrorCode::DeviceIoError, end_sequence_sites::kCloseAll},
  };
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform local;
    local.put_file("msg.dat", whole_run_input());
    // Assigning copies the hook, so the state of a mutable one starts fresh for this run.
    local.hook = c.hook;
    EXPECT_EQ(run_program(local), static_cast<int>(c.code));
    const std::string expected_report = report(c.code, c.site);
    // Must stop the test on failure: with a shorter console the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(local.console.size(), expected_report.size());
    // Only the end is compared, since progress text may come before the report. No terminal is
    // set, so no prompt follows it.
    EXPECT_BYTES(local.console.substr(local.console.size() - expected_report.size()),
                 expected_report);
    // Holds for the closing case too: a close that reports a fault still gives up the handle.
    EXPECT_EQ(local.open_handles(), 0u);
    EXPECT_BYTES(local.contents("msg.dat"), whole_run_input());
  }
}

// With not even the memory to raise a failure in, nothing is opened: the
// run reports what its first opening would meet, and waits for a key as
// any failed run on the console does.
TEST_F(Frame, NoMemoryForFailuresEndsTheRunBeforeAnyOpening) {
  fake.stdin_terminal = fake.stdout_terminal = true;
  fake.memory_for_failures = false;
  EXPECT_EQ(run(), 7);
  EXPECT_BYTES(fake.console, report(ErrorCode::OutOfMemory, at::kOpenInput) + kPrompt);
  for (const Op op : {Op::Open, Op::Create, Op::Allocate}) {
    EXPECT_TRUE(fake.requests_of(op).empty()) << op_name(op);
  }
  EXPECT_FALSE(fake.exists("newmsg.dat"));
  EXPECT_BYTES(fake.contents("msg.dat"), whole_run_input());
}

TEST_F(Frame, AReportAfterDotsStartsOnANewLine) {
  // The sixth write takes nothing. By then two dots are on the console, and the report's own
  // leading line break moves it off their row.
  fail_nth(Op::Write, 5, Answer{Outcome::granted(), 0});
  EXPECT_EQ(run(), 61);
  EXPECT_BYTES(fake.console, "converting\r\n.." + report(ErrorCode::DiskFull, at::kPrintItem));
}

TEST_F(Frame, DiskFullInTheLoopClosesOnlyTheOtherChannel) {
  fake.stdin_terminal = fake.stdout_terminal = true;
  fail_nth(Op::Write, 2, Answer{Outcome::granted(), 100});
  EXPECT_EQ(run(), 61);
  // The short third write is not tried again, and closing the failed channel writes nothing more.
  EXPECT_EQ(fake.requests_of(Op::Write).size(), 3u);
  EXPECT_EQ(fake.closes_of(3), 1);
  EXPECT_EQ(fake.closes_of(4), 1);
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "read key"), 1);
  // Two whole blocks and the hundred bytes that fitted.
  const std::string written = fake.contents("newmsg.dat");
  EXPECT_EQ(written.size(), 2 * 512 + 100u);
}

TEST_F(Frame, AFailureWhileClosingAfterAnotherIsReportedToo) {
  fake.stdin_terminal = fake.stdout_terminal = true;
  // The input fails to read, then channel 2 cannot be written at closing.
  fake.hook = [](const Request& r) -> std::optional<Answer> {
    if (r.op == Op::Read) return Answer{Outcome::device(DeviceFault::Other)};
    if (r.op == Op::Cut) return Answer{Outcome::refused(Refusal::AccessDenied)};
    return std::nullopt;
  };
  // The status follows the later failure, the refused cut at closing, not the device error that
  // came first.
  EXPECT_EQ(run(), 75);
  EXPECT_BYTES(fake.console,
               kRowBelow + "converting\r\n" + kRowBelow +
                   report(ErrorCode::DeviceIoError, at::kReadByte) +
                   report(ErrorCode::PathFileAccessError, end_sequence_sites::kCloseAll) + kPrompt);
  // Two reports share a single key wait.
  EXPECT_EQ(std::count(fake.events.begin(), fake.events.end(), "read key"), 1);
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_EQ(fake.closes_of(3), 1);
  EXPECT_EQ(fake.closes_of(4), 1);
}

TEST_F(Frame, BothClosingsFailAndBothAreReported) {
  fake.hook = [](const Request& r) -> std::optional<Answer> {
    if (r.op == Op::Close) return Answer{Outcome::device(DeviceFault::DriveNotReady)};
    return std::nullopt;
  };
  // No terminal is set, so neither the row-below sequence nor the prompt appears. The first failed
  // close does not keep the second channel from being closed.
  EXPECT_EQ(run(), 71);
  const std::string one = report(ErrorCode::DiskNotReady, end_sequence_sites::kCloseAll);
  EXPECT_BYTES(fake.console, "converting\r\n.." + one + one);
  EXPECT_EQ(fake.closes_of(3), 1);
  EXPECT_EQ(fake.closes_of(4), 1);
}

TEST_F(Frame, TheReportIsWrittenOneBytePerRequestAndItsFailuresAreIgnored) {
  fake.files["msg.dat"]->directory = true;
  std::size_t console_writes = 0;
  // Counts through a reference, so the total can be read after the run.
  fake.hook = [&](const Request& r) -> std::optional<Answer> {
    if (r.op != Op::ConsoleWrite) return std::nullopt;
    EXPECT_EQ(r.count, 1u);
    // Every other byte is lost; the program must not notice.
    return ++console_writes % 2 ? std::optional<Answer>{Answer{Outcome::refused(Refusal::Other)}}
                                : std::nullopt;
  };
  EXPECT_EQ(run(), 75);
  // One attempt per byte of the report: a lost byte is neither repeated nor a reason to stop.
  EXPECT_EQ(console_writes, report(ErrorCode::PathFileAccessError, at::kOpenInput).size());
  // Odd attempts are refused and even ones arrive, so five attempts would leave two bytes; integer
  // division rounds the same way.
  EXPECT_EQ(fake.console.size(), console_writes / 2);
}

}  // namespace
}  // namespace xmsg::testing
