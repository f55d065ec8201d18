#pragma once

#include <cstddef>
#include <string>

namespace xmsg::testing {

// The conversion, written apart from the program's code, to check it by.
std::string converted(const std::string& input);

// "converting", a line end, then `dots` dots in rows of 80.
std::string console_with_dots(std::size_t dots);

// The console text a redirected run prints for an input.
std::string console_text(const std::string& input);

// An input for whole runs: several write-outs, escape groups, and a group cut
// short at the end.
std::string whole_run_input();

// What the console writes on a terminal before the first character and after
// each line end: index down and back up, so one blank row stays below.
inline const std::string kRowBelow =
    "\x1b"
    "D"
    "\x1b"
    "M";

// What a screen-mode run draws for an input: the redirected text, with a row
// kept free below the cursor.
std::string screen_text(const std::string& input);

// The error report a redirected run prints, for example ("Disk full", "1100:0090").
std::string report_line(const char* message, const char* address);

}  // namespace xmsg::testing
