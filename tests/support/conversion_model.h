#pragma once

#include <string>

namespace xmsg::testing {

// The conversion, written apart from the program's code, to check it by.
std::string converted(const std::string& input);

// The console text a redirected run prints for an input.
std::string console_text(const std::string& input);

// An input for whole runs: several write-outs, escape groups, and a group cut
// short at the end.
std::string whole_run_input();

// The error report a redirected run prints, for example ("Disk full", "1100:0090").
std::string report_line(const char* message, const char* address);

}  // namespace xmsg::testing
