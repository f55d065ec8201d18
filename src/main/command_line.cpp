/*
 * Decides from the arguments alone whether the program answers with a fixed text or goes on to
 * convert.
 */
#include "main/command_line.h"

#include <cstring>

#ifndef XMSG_VERSION
#error "XMSG_VERSION must give the program's version"
#endif

namespace xmsg {
namespace {

constexpr std::string_view kUsage =
    "Usage: xmsg\n"
    "Converts msg.dat in the current directory into newmsg.dat beside it: every\n"
    "byte is copied unchanged except escape groups (0xFF and the three bytes\n"
    "after it become 0xFF and the first two of them). A missing msg.dat is\n"
    "created empty; msg.dat itself is never written.\n"
    "\n"
    "It has no options but these two, each alone; any other argument is ignored\n"
    "and the conversion runs.\n"
    "  --help     show this text and exit\n"
    "  --version  show the name and version and exit\n"
    "\n"
    "The manual page says it all: man xmsg\n";

// The pieces are joined at compile time, so XMSG_VERSION must be a quoted string literal.
constexpr std::string_view kVersion = "xmsg " XMSG_VERSION "\n";

}  // namespace

std::optional<std::string_view> command_line_answer(int argc, const char* const* argv) {
  // The program's own name counts in argc: "xmsg --help" gives 2 and is answered, "xmsg --help x"
  // gives 3 and converts.
  if (argc != 2 || argv[1] == nullptr) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) return kUsage;
  if (std::strcmp(argv[1], "--version") == 0) return kVersion;
  return std::nullopt;
}

}  // namespace xmsg
