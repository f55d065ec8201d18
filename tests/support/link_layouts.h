#pragma once

#include <filesystem>
#include <string>

namespace xmsg::testing {

// `count` links in `dir`: `first` -> link-2 -> ... -> link-count -> `target`.
void chain_of_links(const std::filesystem::path& dir, const std::string& first, int count,
                    const std::string& target);

// A link target of nearly PATH_MAX bytes that leads to `to`.
std::string long_way_to(const std::string& to);

}  // namespace xmsg::testing
