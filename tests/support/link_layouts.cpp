/*
 * Builds symbolic link layouts that strain path lookup, by number of links or by length.
 */
#include "link_layouts.h"

#include <climits>

namespace xmsg::testing {

void chain_of_links(const std::filesystem::path& dir, const std::string& first, int count,
                    const std::string& target) {
  for (int i = 1; i <= count; ++i) {
    // With a count of 1, `first` points straight at `target`; with 0 nothing is made.
    const std::string from = i == 1 ? first : "link-" + std::to_string(i);
    const std::string next = i == count ? target : "link-" + std::to_string(i + 1);
    std::filesystem::create_symlink(next, dir / from);
  }
}

std::string long_way_to(const std::string& to) {
  // Each "/." stays in the same directory, so `to` has to lead to one.
  std::string way = to;
  while (way.size() + 2 < PATH_MAX - 16) way += "/.";
  return way;
}

}  // namespace xmsg::testing
