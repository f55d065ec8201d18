// Fuzzes whole runs: the fuzzer's bytes give a fault plan and the input file;
// the run must end, report at most what the faults explain, and leave files
// that agree with the independent model of the conversion.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion_model.h"
#include "errors/message_table.h"
#include "fake_platform.h"
#include "main/frame.h"
#include "written_output.h"

// Stops the fuzzer with a finding, saying which property broke.
#define REQUIRE(property)                                                          \
  do {                                                                             \
    if (!(property)) {                                                             \
      std::fprintf(stderr, "property broken, line %d: %s\n", __LINE__, #property); \
      __builtin_trap();                                                            \
    }                                                                              \
  } while (false)

namespace xmsg::testing {
namespace {

struct PlannedFault {
  std::size_t index;
  Answer answer;
  bool sticky;
  bool memory;
};

Answer answer_of(std::uint8_t kind) {
  static const Outcome kOutcomes[] = {
      Outcome::refused(Refusal::FileNotFound),
      Outcome::refused(Refusal::PathNotFound),
      Outcome::refused(Refusal::AccessDenied),
      Outcome::refused(Refusal::AccessDenied, RefusalReason::SharingViolation),
      Outcome::refused(Refusal::AccessDenied, RefusalReason::LockViolation),
      Outcome::refused(Refusal::AccessDenied, RefusalReason::Protection),
      Outcome::refused(Refusal::AccessDenied, RefusalReason::NoDirectoryEntry),
      Outcome::refused(Refusal::Other),
      Outcome::device(DeviceFault::WriteProtected),
      Outcome::device(DeviceFault::UnknownUnit),
      Outcome::device(DeviceFault::DriveNotReady),
      Outcome::device(DeviceFault::UnknownMedium),
      Outcome::device(DeviceFault::Other),
  };
  constexpr std::size_t kRefusals = std::size(kOutcomes);
  if (kind % (kRefusals + 2) < kRefusals) return {kOutcomes[kind % (kRefusals + 2)]};
  return {Outcome::granted(), kind % 2 ? std::size_t{0} : std::size_t{kind}};  // a short transfer
}

struct Run {
  FakePlatform fake;
  int status = -1;
};

// One whole run under the plan; nothing may escape it.
void run_planned(const std::vector<PlannedFault>& plan, const std::string& input,
                 const std::optional<std::string>& old_output, PassMode passes, Run& run) {
  FakePlatform& fake = run.fake;
  fake.put_file("msg.dat", input);
  if (old_output) fake.put_file("newmsg.dat", *old_output);
  std::vector<Op> stuck(plan.size(), Op::Allocate);
  for (const PlannedFault& fault : plan) {
    if (fault.memory) fake.memory_resource.fail_allocation = static_cast<int>(fault.index % 8);
  }
  fake.hook = [&plan, stuck](const Request& r) mutable -> std::optional<Answer> {
    if (r.op == Op::ConsoleWrite || r.op == Op::KeyRead) return std::nullopt;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (plan[i].memory) continue;
      // A short read is only the end of the file: short counts go to writes.
      if (plan[i].answer.outcome.ok() && r.op != Op::Write) continue;
      if (r.index == plan[i].index) {
        stuck[i] = r.op;
        return plan[i].answer;
      }
      if (plan[i].sticky && r.index > plan[i].index && r.op == stuck[i]) return plan[i].answer;
    }
    return std::nullopt;
  };
  try {
    run.status = run_program(fake, passes);
  } catch (...) {
    REQUIRE(false);
  }
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace
}  // namespace xmsg::testing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xmsg;
  using namespace xmsg::testing;
  std::size_t at = 0;
  auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };

  std::vector<PlannedFault> plan(next() % 4);
  for (PlannedFault& fault : plan) {
    fault.index = (next() | (next() << 8)) % 600;
    const std::uint8_t kind = next();
    const std::uint8_t flags = next();
    fault.answer = answer_of(kind);
    fault.sticky = flags & 1;
    fault.memory = (flags & 0x0E) == 0x0E;
  }
  const std::uint8_t old = next();
  const std::string input(reinterpret_cast<const char*>(data) + at, size - at);

  std::optional<std::string> old_output;
  if (old & 1) old_output = std::string(old * 37u, 'o');

  // The passes nothing outside can see are done in bulk, the widest way and
  // the narrow way, or one by one: everything must come out the same.
  Run bulk;
  Run narrow;
  Run one_by_one;
  run_planned(plan, input, old_output, PassMode::QuietInBulk, bulk);
  run_planned(plan, input, old_output, PassMode::QuietInBulkNarrow, narrow);
  run_planned(plan, input, old_output, PassMode::OneByOne, one_by_one);
  for (const Run* done : {&bulk, &narrow}) {
    REQUIRE(done->status == one_by_one.status);
    REQUIRE(done->fake.requests == one_by_one.fake.requests);
    REQUIRE(done->fake.console == one_by_one.fake.console);
    REQUIRE(done->fake.contents("newmsg.dat") == one_by_one.fake.contents("newmsg.dat"));
    REQUIRE(done->fake.events == one_by_one.fake.events);
  }

  const FakePlatform& fake = bulk.fake;
  const int status = bulk.status;

  REQUIRE(fake.contents("msg.dat") == input);
  const std::string right = converted(input);
  if (status == 0) {
    REQUIRE(fake.contents("newmsg.dat") == right);
    REQUIRE(fake.console == console_text(input));
  } else {
    // The last thing shown is the report of the code the run ended with.
    const std::string text(message_text(static_cast<ErrorCode>(status)));
    REQUIRE(text != "Unprintable error");
    REQUIRE(fake.console.find("\r\n" + text + " in module XMSG     at address ") !=
            std::string::npos);
    REQUIRE(ends_with(fake.console, "\r\n"));
    if (fake.exists("newmsg.dat")) {
      REQUIRE(fake.contents("newmsg.dat") == written_output(fake, old_output, right));
    }
  }
  for (const Request& r : fake.requests) {
    if (r.op == Op::Open && !r.failed) REQUIRE(fake.closes_of(r.opened) == 1);
  }
  REQUIRE(fake.open_handles() == 0);
  REQUIRE(fake.memory_resource.live == 0);
  REQUIRE(fake.events == std::vector<std::string>({"prepare", "break off"}));
  return 0;
}
