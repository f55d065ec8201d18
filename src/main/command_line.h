#pragma once

#include <optional>
#include <string_view>

namespace xmsg {

// The program takes no options and ignores its arguments, with two
// exceptions: when its only argument is exactly --help or --version, it
// answers with this text instead of converting anything.
std::optional<std::string_view> command_line_answer(int argc, const char* const* argv);

}  // namespace xmsg
