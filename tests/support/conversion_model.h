#pragma once

#include <string>

namespace xmsg::testing {

// The conversion, written apart from the program's code, to check it by.
std::string converted(const std::string& input);

// The console text a redirected run prints for an input.
std::string console_text(const std::string& input);

}  // namespace xmsg::testing
