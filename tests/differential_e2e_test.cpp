/*
 * Runs the real program on 300 random inputs and compares its output file and console text with
 * those of the independent model. One generator, started from a seed that the failure message
 * names, supplies the lengths and contents of all rounds.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "bytes.h"
#include "program_runner.h"
#include "random_seed.h"

namespace xmsg::testing {
namespace {

// Lengths where the blocks of 512, the dots every 1024 passes and the
// read-ahead boundaries all change.
std::size_t interesting_length(std::mt19937& random) {
  static const std::size_t kAnchors[] = {0, 512, 1024, 2048, 4096, 65536, 65536 + 512, 131072};
  // The upper bound is inclusive, so this draws 0 to 8: eight anchors, and 8 itself for a free
  // length up to 9000.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kAnchors));
  const std::size_t which = pick(random);
  if (which == std::size(kAnchors))
    return std::uniform_int_distribution<std::size_t>(0, 9000)(random);
  const std::size_t anchor = kAnchors[which];
  // The sizes are unsigned, so 0 - 5 would wrap round. Anchor 0 gives lengths 0 to 5, anchor 512
  // gives 507 to 517.
  const std::size_t low = anchor >= 5 ? anchor - 5 : 0;
  return std::uniform_int_distribution<std::size_t>(low, anchor + 5)(random);
}

// From no escape bytes at all to mostly escape bytes.
std::string input_of_interesting_length(std::mt19937& random) {
  const std::size_t length = interesting_length(random);
  return random_bytes(random, length, std::uniform_real_distribution<double>(0.0, 0.6)(random));
}

TEST(Differential, RealProgramAgreesWithTheModel) {
  const unsigned seed = seed_from_environment();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (rerun with XMSG_SEED=" + std::to_string(seed) +
               ")");
  std::mt19937 random(seed);
  for (int round = 0; round < 300; ++round) {
    const std::string input = input_of_interesting_length(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(input.size()) + " bytes");
    ScratchDir dir;
    dir.write("msg.dat", input);
    const RunResult run = run_binary(dir);
    ASSERT_EQ(run.status, 0);
    ASSERT_BYTES(dir.read("newmsg.dat"), converted(input));
    ASSERT_BYTES(run.output, console_text(input));
  }
}

}  // namespace
}  // namespace xmsg::testing
