/*
 * Takes the seed from the environment when set; text without a number gives 0.
 */
#include "random_seed.h"

#include <cstdlib>
#include <random>

namespace xmsg::testing {

unsigned seed_from_environment() {
  if (const char* given = std::getenv("XMSG_SEED")) return static_cast<unsigned>(std::atoll(given));
  return std::random_device{}();
}

}  // namespace xmsg::testing
