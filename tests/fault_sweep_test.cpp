// Fails every system request of a whole run in turn, with every failure that
// request can meet, and checks what the run reports and leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include "bytes.h"
#include "conversion/conversion_run.h"
#include "conversion_model.h"
#include "errors/error_report.h"
#include "fake_platform.h"
#include "main/frame.h"
#include "whole_run.h"
#include "written_output.h"

namespace xmsg::testing {
namespace {

namespace at = conversion_sites;
using end_sequence_sites::kCloseAll;

// Several write-outs, groups with 0xFF in their tails, a short group at the end.
std::string sweep_input() {
  std::string s;
  for (int i = 0; i < 2600; ++i) {
    s += static_cast<char>(i % 7 == 0 ? 0x0D : 'a' + i % 26);
    if (i % 97 == 0) s += std::string("\xFF\xFF\x01\x02", 4);
  }
  return s + "\xFF\x41";
}

// Read positions at which the run asks for the three bytes after an escape.
std::set<std::int64_t> tail_starts(const std::string& in) {
  std::set<std::int64_t> starts;
  for (std::size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) == 0xFF) {
      starts.insert(static_cast<std::int64_t>(i + 1));
      i += 4;
    } else {
      ++i;
    }
  }
  return starts;
}

struct Fault {
  std::string name;
  Answer answer;
};

std::vector<Fault> refusals() {
  using R = Refusal;
  using W = RefusalReason;
  return {
      {"file not found", {Outcome::refused(R::FileNotFound)}},
      {"path not found", {Outcome::refused(R::PathNotFound)}},
      {"access denied", {Outcome::refused(R::AccessDenied)}},
      {"sharing violation", {Outcome::refused(R::AccessDenied, W::SharingViolation)}},
      {"lock violation", {Outcome::refused(R::AccessDenied, W::LockViolation)}},
      {"protection", {Outcome::refused(R::AccessDenied, W::Protection)}},
      {"no directory entry", {Outcome::refused(R::AccessDenied, W::NoDirectoryEntry)}},
      {"other refusal", {Outcome::refused(R::Other)}},
  };
}

struct DeviceCase {
  DeviceFault fault;
  ErrorCode code;
};

const DeviceCase kDevices[] = {
    {DeviceFault::WriteProtected, ErrorCode::PermissionDenied},
    {DeviceFault::UnknownUnit, ErrorCode::DeviceUnavailable},
    {DeviceFault::DriveNotReady, ErrorCode::DiskNotReady},
    {DeviceFault::UnknownMedium, ErrorCode::DiskMediaError},
    {DeviceFault::Other, ErrorCode::DeviceIoError},
};

std::vector<Fault> faults_for(Op op) {
  // A refused console write is not noticed, so it has no report to check;
  // the console sweep below shows that it is ignored.
  std::vector<Fault> faults = op == Op::ConsoleWrite ? std::vector<Fault>{} : refusals();
  for (const DeviceCase& d : kDevices) {
    faults.push_back(
        {"device " + std::to_string(static_cast<int>(d.fault)), {Outcome::device(d.fault)}});
  }
  if (op == Op::Write) {
    faults.push_back({"nothing written", {Outcome::granted(), 0}});
    faults.push_back({"half written", {Outcome::granted(), 256}});
  }
  return faults;
}

struct Report {
  ErrorCode code;
  CallSite site;
};

bool sharing_or_lock(const Outcome& o) {
  return o.reason == RefusalReason::SharingViolation || o.reason == RefusalReason::LockViolation;
}
ErrorCode refusal_rule(const Outcome& o) {
  return sharing_or_lock(o) ? ErrorCode::PermissionDenied : ErrorCode::PathFileAccessError;
}
ErrorCode device_code(DeviceFault fault) {
  for (const DeviceCase& d : kDevices) {
    if (d.fault == fault) return d.code;
  }
  return ErrorCode::None;
}

// What the run must report when the request `k` of the clean run meets the
// fault, once (`sticky` false) or from then on.
class Oracle {
 public:
  Oracle(const std::vector<Request>& clean, const std::string& input)
      : clean_(clean), tails_(tail_starts(input)) {
    for (const Request& r : clean) {
      if (r.op == Op::Close) {
        first_close_ = r.index;
        break;
      }
    }
  }

  std::vector<Report> reports(std::size_t k, const Answer& fault, bool sticky) const {
    const Request& r = clean_[k];
    const Outcome& o = fault.outcome;
    if (r.op == Op::Allocate) return allocation(k);
    if (r.op == Op::Open || r.op == Op::Create) return opening(k, o);
    if (r.op == Op::ConsoleWrite) return {{device_code(o.fault), console_site(k)}};
    const bool device = o.fault != DeviceFault::None;
    const ErrorCode code = device ? device_code(o.fault) : refusal_rule(o);
    switch (r.op) {
      case Op::Seek:
      case Op::Read: {
        // Every request of a clean run reads ahead: one failure is absorbed
        // by the exact request that follows it.
        if (!sticky) return {};
        const ErrorCode read_code = r.op == Op::Seek && !device ? ErrorCode::BadRecordNumber : code;
        return {{read_code, read_site(k)}};
      }
      case Op::Write: {
        if (o.ok() && *fault.count >= r.count) return {};  // not short for this block
        const ErrorCode write_code = o.ok() ? ErrorCode::DiskFull : code;
        return {{write_code, k < first_close_ ? at::kPrintItem : kCloseAll}};
      }
      case Op::Cut:
        return {{code, k < first_close_ ? at::kPrintItem : kCloseAll}};
      case Op::Close:
        if (sticky && clean_[k].handle == first_handle())
          return {{code, kCloseAll}, {code, kCloseAll}};
        return {{code, kCloseAll}};
      default:
        return {};
    }
  }

 private:
  FileHandle first_handle() const { return clean_[first_close_].handle; }

  // The banner is "converting" and a line end, a byte per write; dots follow.
  CallSite console_site(std::size_t k) const {
    const auto before = std::count_if(clean_.begin(), clean_.begin() + static_cast<long>(k),
                                      [](const Request& q) { return q.op == Op::ConsoleWrite; });
    return before < 12 ? at::kBanner : at::kProgressMark;
  }

  // Where the request leaves or finds the handle: seeks place it, reads move
  // it on, and a read-ahead where it already is makes no seek.
  CallSite read_site(std::size_t k) const {
    std::int64_t position = 0;
    for (std::size_t i = 0; i < k; ++i) {
      const Request& q = clean_[i];
      if (q.handle != clean_[k].handle) continue;
      if (q.op == Op::Seek) position = q.offset;
      if (q.op == Op::Read) position += static_cast<std::int64_t>(q.moved);
    }
    if (clean_[k].op == Op::Seek) position = clean_[k].offset;
    return tails_.count(position) ? at::kReadTail : at::kReadByte;
  }

  // Records are allocated while a file is opened; the read-ahead buffer at
  // the first read, where running out only means reading without it.
  std::vector<Report> allocation(std::size_t k) const {
    for (std::size_t i = k + 1; i < clean_.size(); ++i) {
      const Request& next = clean_[i];
      if (next.op == Op::Allocate) continue;
      if (next.op != Op::Open) return {};
      return {{ErrorCode::OutOfMemory, next.name == "msg.dat" ? at::kOpenInput : at::kOpenOutput}};
    }
    return {};
  }

  std::vector<Report> opening(std::size_t k, const Outcome& o) const {
    const Request& r = clean_[k];
    const bool input = r.name == "msg.dat";
    const CallSite site = input ? at::kOpenInput : at::kOpenOutput;
    // Binary mode reads a file on a read-only medium, as for access denied.
    const bool narrows =
        o.refusal == Refusal::AccessDenied || o.fault == DeviceFault::WriteProtected;
    if (input && narrows && r.op == Op::Open) {
      return {{ErrorCode::PathFileAccessError, at::kReadByte}};  // given write access only
    }
    if (o.fault != DeviceFault::None) return {{device_code(o.fault), site}};
    const bool after_create = std::any_of(clean_.begin(), clean_.begin() + static_cast<long>(k),
                                          [](const Request& q) { return q.op == Op::Create; });
    if (r.op == Op::Create) return {{creation(o), site}};
    switch (o.refusal) {
      case Refusal::FileNotFound:
        if (after_create) return {{ErrorCode::FileNotFound, site}};
        return {};  // created (or found) and opened again
      case Refusal::PathNotFound:
        if (after_create) return {{ErrorCode::TooManyFiles, site}};
        return {{ErrorCode::PathNotFound, site}};
      case Refusal::AccessDenied:
        return {{refusal_rule(o), site}};
      default:
        return {{input ? ErrorCode::PathFileAccessError : ErrorCode::TooManyFiles, site}};
    }
  }

  static ErrorCode creation(const Outcome& o) {
    if (o.refusal == Refusal::AccessDenied) {
      const bool no_room =
          o.reason == RefusalReason::None || o.reason == RefusalReason::NoDirectoryEntry;
      return no_room ? ErrorCode::TooManyFiles : ErrorCode::PathFileAccessError;
    }
    if (o.refusal == Refusal::FileNotFound) return ErrorCode::FileNotFound;
    return ErrorCode::TooManyFiles;  // output mode: anything else
  }

  const std::vector<Request>& clean_;
  std::set<std::int64_t> tails_;
  std::size_t first_close_ = 0;
};

struct Scene {
  const char* name;
  std::optional<std::string> old_output;  // newmsg.dat before the run
};

void prepare(FakePlatform& fake, const Scene& setup, const std::string& input) {
  fake.put_file("msg.dat", input);
  if (setup.old_output) fake.put_file("newmsg.dat", *setup.old_output);
}

void check_run(const WholeRun& run, const std::vector<Report>& reports, const Scene& setup,
               const std::string& input, const std::string& clean_console) {
  const FakePlatform& fake = run.fake;
  // The reports, after a part of what a clean run shows.
  std::string tail;
  for (const Report& r : reports) tail += error_report(r.code, r.site);
  ASSERT_GE(fake.console.size(), tail.size()) << hex_dump(fake.console);
  EXPECT_BYTES(fake.console.substr(fake.console.size() - tail.size()), tail);
  const std::string before = fake.console.substr(0, fake.console.size() - tail.size());
  EXPECT_BYTES(before, clean_console.substr(0, before.size()));
  EXPECT_EQ(run.status, reports.empty() ? 0 : static_cast<int>(reports.back().code));

  EXPECT_BYTES(fake.contents("msg.dat"), input);
  const std::string right = converted(input);
  const bool output_exists = fake.exists("newmsg.dat");
  EXPECT_BYTES(fake.contents("newmsg.dat"),
               output_exists ? written_output(fake, setup.old_output, right) : "");
  if (reports.empty()) {
    EXPECT_BYTES(fake.contents("newmsg.dat"), right);
  }

  // After a short write that channel is never written again.
  for (const Request& r : fake.requests) {
    if (r.op != Op::Write || r.failed || r.moved == r.count) continue;
    for (const Request& later : fake.requests) {
      EXPECT_FALSE(later.index > r.index && later.op == Op::Write && later.handle == r.handle)
          << "written again after a short write";
    }
  }
  // Every handle that was opened is closed exactly once.
  for (const Request& r : fake.requests) {
    if (r.op == Op::Open && !r.failed) {
      EXPECT_EQ(fake.closes_of(r.opened), 1) << r.opened;
    }
  }
  EXPECT_EQ(fake.open_handles(), 0u);
  EXPECT_EQ(fake.memory_resource.live, 0);
  // With no terminal, nothing is muted and no key is waited for.
  EXPECT_EQ(fake.events, (std::vector<std::string>{"prepare", "break off"}));
}

// Runs the whole program; nothing may escape it.
void run_whole_program(WholeRun& run) {
  try {
    run.status = run_program(run.fake);
  } catch (...) {
    ADD_FAILURE() << "an exception escaped the program";
  }
}

// A console that keeps failing would swallow the report too.
bool may_stick(Op op) {
  return op == Op::Seek || op == Op::Read || op == Op::Write || op == Op::Close;
}

TEST(FaultSweep, EveryRequestFailsInTurn) {
  const std::string input = sweep_input();
  const Scene setups[] = {{"no newmsg.dat", std::nullopt},
                          {"a longer newmsg.dat", std::string(9000, 'o')}};
  std::size_t faulted_runs = 0;
  for (const Scene& setup : setups) {
    SCOPED_TRACE(setup.name);
    WholeRun clean;
    prepare(clean.fake, setup, input);
    run_whole_program(clean);
    ASSERT_EQ(clean.status, 0);
    const std::vector<Request> log = clean.fake.requests;
    const Oracle oracle(log, input);

    for (const Request& request : log) {
      if (request.op == Op::KeyRead) continue;
      int allocation = -1;
      if (request.op == Op::Allocate) {
        allocation = static_cast<int>(
            std::count_if(log.begin(), log.begin() + static_cast<long>(request.index),
                          [](const Request& r) { return r.op == Op::Allocate; }));
      }
      const std::vector<Fault> faults = request.op == Op::Allocate
                                            ? std::vector<Fault>{{"no memory", {}}}
                                            : faults_for(request.op);
      for (const Fault& fault : faults) {
        for (const bool sticky : {false, true}) {
          if (sticky && !may_stick(request.op)) continue;
          SCOPED_TRACE("request " + std::to_string(request.index) + " (" + op_name(request.op) +
                       " " + request.name + "), " + fault.name + (sticky ? ", from then on" : ""));
          WholeRun run;
          prepare(run.fake, setup, input);
          run.fake.memory_resource.fail_allocation = allocation;
          if (allocation < 0) {
            run.fake.hook = [&, k = request.index](const Request& r) -> std::optional<Answer> {
              if (r.index == k || (sticky && r.index > k && r.op == request.op))
                return fault.answer;
              return std::nullopt;
            };
          }
          run_whole_program(run);
          check_run(run, oracle.reports(request.index, fault.answer, sticky), setup, input,
                    clean.fake.console);
          ++faulted_runs;
          if (HasFailure()) return;  // the first broken case says enough
        }
      }
    }
  }
  RecordProperty("faulted_runs", static_cast<int>(faulted_runs));
  std::printf("faulted runs: %zu\n", faulted_runs);
}

// The console and the key wait cannot fail in a way the program notices: on
// the screen whatever the failure, on a redirected console when refused.
struct ConsoleScene {
  const char* name;
  bool terminals;
  Outcome failure;
};

void sweep_console_failures(const ConsoleScene& scene) {
  const std::string input = sweep_input();
  auto stage = [&](FakePlatform& fake) {
    fake.put_file("msg.dat", input);
    fake.stdin_terminal = fake.stdout_terminal = scene.terminals;
  };
  // A full disk at the third block: dots, a report and the key wait.
  std::size_t writes_seen = 0;
  auto third_block_fails = [&writes_seen](const Request& r) -> std::optional<Answer> {
    if (r.op == Op::Write && ++writes_seen == 3) return Answer{Outcome::granted(), 100};
    return std::nullopt;
  };

  WholeRun clean;
  stage(clean.fake);
  clean.fake.hook = third_block_fails;
  run_whole_program(clean);
  ASSERT_EQ(clean.status, 61);
  const std::vector<std::string> clean_events = clean.fake.events;
  ASSERT_EQ(std::count(clean_events.begin(), clean_events.end(), "read key"),
            scene.terminals ? 1 : 0);

  std::size_t faulted_runs = 0;
  for (const Request& request : clean.fake.requests) {
    if (request.op != Op::ConsoleWrite && request.op != Op::KeyRead) continue;
    for (const bool sticky : {false, true}) {
      SCOPED_TRACE("request " + std::to_string(request.index) + " (" + op_name(request.op) + ")" +
                   (sticky ? ", from then on" : ""));
      WholeRun run;
      stage(run.fake);
      writes_seen = 0;
      run.fake.hook = [&, k = request.index](const Request& r) -> std::optional<Answer> {
        if (r.op == Op::ConsoleWrite || r.op == Op::KeyRead) {
          if (r.index == k || (sticky && r.index > k)) {
            return Answer{scene.failure};
          }
          return std::nullopt;
        }
        return third_block_fails(r);
      };
      run_whole_program(run);
      EXPECT_EQ(run.status, 61);
      EXPECT_BYTES(run.fake.contents("newmsg.dat"), clean.fake.contents("newmsg.dat"));
      EXPECT_BYTES(run.fake.contents("msg.dat"), input);
      EXPECT_EQ(run.fake.events, clean_events);
      std::size_t lost = 0;
      for (const Request& r : run.fake.requests) {
        if (r.op == Op::ConsoleWrite && r.failed) lost += r.count;
      }
      EXPECT_EQ(run.fake.console.size() + lost, clean.fake.console.size());
      EXPECT_EQ(run.fake.open_handles(), 0u);
      ++faulted_runs;
    }
  }
  EXPECT_GT(faulted_runs, 100u);
  std::printf("faulted console runs: %zu\n", faulted_runs);
}

TEST(FaultSweep, ConsoleAndKeyFailuresAreIgnored) {
  const ConsoleScene scenes[] = {
      {"screen, failing device", true, Outcome::device(DeviceFault::Other)},
      {"redirected, refused", false, Outcome::refused(Refusal::Other)},
  };
  for (const ConsoleScene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    sweep_console_failures(scene);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace xmsg::testing
