// The passes of the copy loop that nothing outside can see are done in bulk.
// Done one by one instead, every request, file, console byte, report and
// exit status must come out the same.
#include "conversion/quiet_passes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "channels/console.h"
#include "channels/data_files.h"
#include "channels/printer.h"
#include "conversion/conversion_run.h"
#include "conversion/copy_rule.h"
#include "fake_platform.h"
#include "main/frame.h"
#include "quiet_stretch.h"
#include "random_seed.h"
#include "run_error_matchers.h"
#include "whole_run.h"

namespace xmsg::testing {
namespace {

constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kInterval = 1024;

bool near_multiple(std::size_t value, std::size_t of, std::size_t window) {
  const std::size_t r = value % of;
  return r < window || r + window >= of;
}

// Random bytes, rich in escape groups, with escape bytes crowded at and
// around the read-ahead size, the block size and the boundaries of 1024
// passes, and a random end that may cut a group short.
std::string input_crowded_at_boundaries(std::mt19937& random) {
  std::uniform_int_distribution<std::size_t> length(0, 200'000);
  const std::size_t size = length(random) < 20'000 ? length(random) % 3000 : length(random);
  std::bernoulli_distribution plain_escape(std::uniform_real_distribution<>(0.0, 0.5)(random));
  std::bernoulli_distribution crowded_escape(0.5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string input;
  std::size_t passes = 0;
  while (input.size() < size) {
    ++passes;
    const bool crowded = near_multiple(input.size(), kReadAhead, 5) ||
                         near_multiple(input.size(), kBlock, 4) ||
                         near_multiple(passes, kInterval, 3) || input.size() + 5 > size;
    if (crowded ? crowded_escape(random) : plain_escape(random)) {
      input += '\xFF';
      for (int i = 0; i < 3; ++i) input += static_cast<char>(byte(random));
    } else {
      input += static_cast<char>(byte(random) == 255 ? 0 : byte(random));
    }
  }
  input.resize(size);
  return input;
}

struct Scene {
  std::string input;
  std::optional<std::string> old_output;
  bool screen = false;
  // A fault at one request of the run, of one kind, once or from then on.
  std::optional<std::size_t> fault_at;
  Answer fault{};
  bool sticky = false;
};

void run(const Scene& scene, PassMode passes, WholeRun& into) {
  FakePlatform& fake = into.fake;
  fake.put_file("msg.dat", scene.input);
  if (scene.old_output) fake.put_file("newmsg.dat", *scene.old_output);
  fake.stdin_terminal = fake.stdout_terminal = scene.screen;
  if (scene.fault_at) {
    fake.hook = [&scene,
                 op = std::optional<Op>()](const Request& r) mutable -> std::optional<Answer> {
      if (r.index == *scene.fault_at) op = r.op;
      if (op && (r.index == *scene.fault_at || (scene.sticky && r.op == *op))) {
        if (!scene.fault.outcome.ok() || r.op == Op::Write) return scene.fault;
      }
      return std::nullopt;
    };
  }
  into.status = run_program(fake, passes);
}

void expect_same_as(const WholeRun& bulk, const WholeRun& one_by_one);

// Each way of doing passes in bulk: the widest this processor has, and the
// narrow one every x86-64 has.
constexpr PassMode kBulkModes[] = {PassMode::QuietInBulk, PassMode::QuietInBulkNarrow};

void expect_same_runs(const Scene& scene) {
  WholeRun one_by_one;
  run(scene, PassMode::OneByOne, one_by_one);
  for (const PassMode mode : kBulkModes) {
    SCOPED_TRACE(mode == PassMode::QuietInBulk ? "widest bulk" : "narrow bulk");
    WholeRun bulk;
    run(scene, mode, bulk);
    expect_same_as(bulk, one_by_one);
  }
}

void expect_same_as(const WholeRun& bulk, const WholeRun& one_by_one) {
  EXPECT_EQ(bulk.status, one_by_one.status);
  ASSERT_EQ(bulk.fake.requests.size(), one_by_one.fake.requests.size());
  for (std::size_t i = 0; i < bulk.fake.requests.size(); ++i) {
    ASSERT_EQ(bulk.fake.requests[i], one_by_one.fake.requests[i]) << "request " << i;
  }
  EXPECT_BYTES(bulk.fake.console, one_by_one.fake.console);
  EXPECT_BYTES(bulk.fake.contents("msg.dat"), one_by_one.fake.contents("msg.dat"));
  EXPECT_BYTES(bulk.fake.contents("newmsg.dat"), one_by_one.fake.contents("newmsg.dat"));
  EXPECT_EQ(bulk.fake.exists("newmsg.dat"), one_by_one.fake.exists("newmsg.dat"));
  EXPECT_EQ(bulk.fake.events, one_by_one.fake.events);
}

Answer random_fault(std::mt19937& random) {
  static const Answer kFaults[] = {
      {Outcome::refused(Refusal::AccessDenied)},      {Outcome::refused(Refusal::Other)},
      {Outcome::refused(Refusal::FileNotFound)},      {Outcome::device(DeviceFault::Other)},
      {Outcome::device(DeviceFault::WriteProtected)}, {Outcome::granted(), 100},  // a short write
  };
  return kFaults[std::uniform_int_distribution<std::size_t>(0, std::size(kFaults) - 1)(random)];
}

TEST(QuietPasses, WholeRunsAreTheSameDoneInBulkOrOneByOne) {
  const unsigned seed = seed_from_environment();
  std::printf("seed %u (XMSG_SEED=%u repeats it)\n", seed, seed);
  std::mt19937 random(seed);
  for (int i = 0; i < 200; ++i) {
    Scene scene;
    scene.input = input_crowded_at_boundaries(random);
    if (random() % 3 == 0) scene.old_output = std::string(random() % 5000, 'o');
    scene.screen = random() % 4 == 0;
    if (random() % 2 == 0) {
      // The index is taken from the requests of the run without faults,
      // which is the same both ways.
      WholeRun clean;
      run(scene, PassMode::OneByOne, clean);
      scene.fault_at = random() % clean.fake.requests.size();
      scene.fault = random_fault(random);
      scene.sticky = random() % 2 == 0;
    }
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << ", seed " << seed << ", " << scene.input.size() << " bytes");
    expect_same_runs(scene);
    if (HasFatalFailure()) return;
  }
}

// A mark's pass whose item the output memory has no room left for: with 512
// groups first, the 31 marks' stretches fill all of it but one byte, and the
// mark's pass is a group. With 511, the group fills it to the last byte.
TEST(QuietPasses, AMarkWhoseItemEndsTheOutputMemory) {
  static_assert(kOutputMemory == 32 * kInterval, "the stretches end at the memory's end");
  for (const std::size_t groups : {511U, 512U}) {
    SCOPED_TRACE(::testing::Message() << groups << " groups first");
    const std::string group("\xFF\x01\x02\x03");
    Scene scene;
    for (std::size_t i = 0; i < groups; ++i) scene.input += group;
    // The pass that prints the 31st mark.
    const std::size_t mark_pass = 31 * kInterval;
    scene.input += std::string(mark_pass - 1 - groups, 'a');
    scene.input += group;
    scene.input += std::string(5000, 'b');
    expect_same_runs(scene);
  }
}

// The take functions really take the quiet passes, and stop where a pass is
// not quiet: at the end of the read-ahead bytes, before the pass that prints a
// mark, and where the room ends.
struct TakeCase {
  const char* name;
  std::string ahead;
  std::int16_t progress = 0;
  std::size_t room = 512;
  std::size_t passes;
  std::string output{};  // what it stores in the room
};

// Each case with each width this processor has.
template <std::size_t N>
std::vector<std::pair<TakeCase, BulkWidth>> every_width(const TakeCase (&cases)[N]) {
  std::vector<std::pair<TakeCase, BulkWidth>> all;
  for (const TakeCase& c : cases) {
    all.emplace_back(c, BulkWidth::Narrow);
    if (widest_bulk_width() == BulkWidth::Wide) all.emplace_back(c, BulkWidth::Wide);
  }
  return all;
}

TEST(QuietPasses, StopWhereAPassIsNotQuiet) {
  const std::string letters(600, 'a');
  const TakeCase cases[] = {
      {.name = "plain bytes up to the end of the read-ahead bytes",
       .ahead = "bcde",
       .passes = 4,
       .output = "bcde"},
      {.name = "a group is one pass and keeps two tail bytes",
       .ahead = "\xFF\x01\x02\x03z",
       .passes = 2,
       .output = "\xFF\x01\x02z"},
      {.name = "a group whose tail runs past the read-ahead bytes",
       .ahead = "b\xFF\x01\x02",
       .passes = 1,
       .output = "b"},
      {.name = "the pass that prints a progress mark",
       .ahead = letters,
       .progress = 1000,
       .passes = 1023 - 1000,
       .output = std::string(23, 'a')},
      {.name = "passes up to a full buffer, which only the next byte writes out",
       .ahead = letters,
       .room = 12,
       .passes = 12,
       .output = std::string(12, 'a')},
      {.name = "a group that does not fit in the room",
       .ahead = "bc\xFF\x01\x02\x03xyz",
       .room = 4,
       .passes = 2,
       .output = "bc"},
      {.name = "a group that fills the room",
       .ahead = "bc\xFF\x01\x02\x03xyz",
       .room = 5,
       .passes = 3,
       .output = "bc\xFF\x01\x02"},
      {.name = "the next pass prints a mark", .ahead = "abc", .progress = 1023, .passes = 0},
      // Sixty-four bytes at a time, a group may run on into the next bytes.
      {.name = "a group whose tail runs into the next sixty-four bytes",
       .ahead = std::string(61, 'a') + "\xFF\x01\x02\x03" + std::string(80, 'b'),
       .passes = 61 + 1 + 80,
       .output = std::string(61, 'a') + "\xFF\x01\x02" + std::string(80, 'b')},
      {.name = "escape bytes in a tail that runs into the next sixty-four bytes",
       .ahead = std::string(63, 'a') + "\xFF\xFF\xFF\xFF\xFF\x01\x02\x03" + std::string(70, 'b'),
       .passes = 63 + 2 + 70,
       .output = std::string(63, 'a') + "\xFF\xFF\xFF\xFF\x01\x02" + std::string(70, 'b')},
      {.name = "a tail run on past the last sixty-four bytes taken whole",
       .ahead = std::string(62, 'a') + "\xFF\x01\x02\x03z",
       .passes = 62 + 1 + 1,
       .output = std::string(62, 'a') + "\xFF\x01\x02z"},
      {.name = "a tail run on past sixty-four bytes up to the room's end",
       .ahead = std::string(63, 'a') + "\xFF\xFF\x01\xFF" + std::string(70, 'b'),
       .room = 67,
       .passes = 63 + 1 + 1,
       .output = std::string(63, 'a') + "\xFF\xFF\x01"
                                        "b"},
  };
  for (const auto& [c, width] : every_width(cases)) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(width == BulkWidth::Wide ? "wide" : "narrow");
    std::string ahead = c.ahead + std::string(kDirectSlack, '\xFF');
    std::vector<char8_t> room(c.room + kDirectSlack, u8'?');
    const QuietStretch done =
        take_stretch(width, ByteView(ahead.data(), c.ahead.size()), {room.data(), c.room},
                     copy_rule::passes_before_mark(c.progress));
    EXPECT_EQ(done.passes, c.passes);
    EXPECT_BYTES(std::string(reinterpret_cast<const char*>(room.data()), done.stored), c.output);
  }
}

// The wide way takes exactly the passes the narrow way takes, whatever the
// limits: bytes read ahead, room, passes before the next mark.
TEST(QuietPasses, WideAndNarrowTakeTheSamePasses) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the wide way is built for x86-64 only";
#endif
  if (widest_bulk_width() != BulkWidth::Wide) {
    GTEST_SKIP() << "this processor has no AVX2 and BMI2, so the wide way is never taken";
  }
  const unsigned seed = seed_from_environment();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 20000; ++i) {
    const double escapes = std::uniform_real_distribution<>(0.0, 0.6)(random);
    std::bernoulli_distribution escape(escapes);
    // Both spans end in the slack that the channels give theirs.
    const std::size_t held_size = random() % 400;
    std::string held_bytes(held_size + kDirectSlack, '\xFF');
    for (char& c : held_bytes) c = escape(random) ? '\xFF' : static_cast<char>(byte(random));
    const ByteView ahead(held_bytes.data(), held_size);
    const std::size_t room_size = random() % 520;
    const std::size_t passes_left = random() % 2 == 0 ? random() % 100 : random() % 1024;
    const std::size_t guarded = room_size + kDirectSlack + 8;
    std::vector<char8_t> narrow_room(guarded, u8'?');
    std::vector<char8_t> wide_room(guarded, u8'?');
    const QuietStretch narrow =
        take_stretch(BulkWidth::Narrow, ahead, {narrow_room.data(), room_size}, passes_left);
    const QuietStretch wide =
        take_stretch(BulkWidth::Wide, ahead, {wide_room.data(), room_size}, passes_left);
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << ", seed " << seed << ", ahead " << held_size << ", room "
                 << room_size << ", passes " << passes_left);
    ASSERT_EQ(wide.passes, narrow.passes);
    ASSERT_EQ(wide.consumed, narrow.consumed);
    ASSERT_EQ(wide.stored, narrow.stored);
    const auto text = [](const std::vector<char8_t>& room, std::size_t n) {
      return std::string(reinterpret_cast<const char*>(room.data()), n);
    };
    ASSERT_BYTES(text(wide_room, narrow.stored), text(narrow_room, narrow.stored));
    // Nothing is written past the slack.
    ASSERT_BYTES(text(wide_room, guarded).substr(room_size + kDirectSlack), std::string(8, '?'));
    ASSERT_BYTES(text(narrow_room, guarded).substr(room_size), std::string(kDirectSlack + 8, '?'));
  }
}

// In bulk, a full buffer is written out, as the next item's print would do
// it, and a progress mark printed, as the pass's start would do it, only
// where that pass's reads are all served by read-ahead bytes: else the read-ahead
// of the ordinary pass comes first. A mark comes before the write-out.
TEST(QuietPasses, BulkRequestsComeOnlyAfterReadsServedAhead) {
  struct Case {
    const char* name;
    std::string ahead;
    std::int16_t progress;
    std::vector<Op> requests;  // after the read-ahead
    std::int16_t progress_after;
  };
  const Case cases[] = {
      {"a plain byte is ahead", "ab", 1, {Op::Cut, Op::Write}, 2},
      {"a whole group is ahead", "a\xFF\x01\x02\x03", 1, {Op::Cut, Op::Write}, 2},
      {"a group's tail is not all ahead", "a\xFF\x01", 1, {}, 1},
      {"the pass prints a mark, then writes out",
       "ab",
       1023,
       {Op::ConsoleWrite, Op::Cut, Op::Write},
       0},
      {"no mark before a tail that is not ahead", "a\xFF\x01", 1023, {}, 1023},
  };
  for (const Case& c : cases) {
    for (const PassMode mode : kBulkModes) {
      SCOPED_TRACE(c.name);
      FakePlatform fake;
      fake.put_file("msg.dat", c.ahead + "zzzz");
      DataFiles files(fake);
      Console console(fake, false);
      Printer printer(files, console);
      CallSite site;
      files.open("b", 1, "msg.dat", -1);
      files.open("o", 2, "newmsg.dat", -1);
      fake.answer_next(Op::Read, Answer{Outcome::granted(), c.ahead.size()});  // a short read-ahead
      files.counted_read(1, 1);
      fill_output_buffer(files, 2, 512);
      const std::size_t before = fake.requests.size();
      RunSteps steps{files, printer, site, mode};
      std::int16_t progress = c.progress;
      do_passes_ahead_in_bulk(
          steps, progress, mode == PassMode::QuietInBulk ? widest_bulk_width() : BulkWidth::Narrow);
      std::vector<Op> made;
      for (std::size_t i = before; i < fake.requests.size(); ++i) {
        if (fake.requests[i].op != Op::Allocate) made.push_back(fake.requests[i].op);
      }
      EXPECT_EQ(made, c.requests);
      EXPECT_EQ(progress, c.progress_after);
    }
  }
}

// The channels and the printer of a run, for the bulk step alone.
struct BulkScene {
  BulkScene() {
    files.open("b", 1, "msg.dat", -1);
    files.open("o", 2, "newmsg.dat", -1);
  }
  std::int16_t passes_in_bulk(std::int16_t progress) {
    RunSteps steps{files, printer, site};
    do_passes_ahead_in_bulk(steps, progress, widest_bulk_width());
    return progress;
  }

  FakePlatform fake = [] {
    FakePlatform f;
    f.put_file("msg.dat", "ab");
    return f;
  }();
  DataFiles files{fake};
  Console console{fake, false};
  Printer printer{files, console};
  CallSite site;
};

TEST(QuietPasses, NoneAfterTheEndOfTheInput) {
  BulkScene scene;
  scene.files.counted_read(3, 1);  // short: the end is known
  const std::size_t before = scene.fake.requests.size();
  EXPECT_EQ(scene.passes_in_bulk(0), 0);
  EXPECT_EQ(scene.fake.requests.size(), before);
  EXPECT_EQ(scene.files.at_end_test(1), -1);
}

// Passes may take the read position up to the last position there is; the
// read that would pass it is the ordinary pass's, and fails there.
TEST(QuietPasses, StopAtThePositionLimit) {
  BulkScene scene;
  scene.fake.files["msg.dat"]->sparse_size = std::int64_t{1} << 32;
  DataFiles& files = scene.files;
  files.lookup(1).read_position = static_cast<std::int32_t>(DataFiles::kLastPosition - 100);
  files.counted_read(1, 1);  // reads ahead past the limit
  EXPECT_EQ(scene.passes_in_bulk(0), 99);
  EXPECT_EQ(files.lookup(1).read_position, DataFiles::kLastPosition);
  EXPECT_EQ(scene.passes_in_bulk(99), 99);
  EXPECT_EQ(raised_by([&] { files.counted_read(1, 1); }), ErrorCode::BadRecordNumber);
}

}  // namespace
}  // namespace xmsg::testing
