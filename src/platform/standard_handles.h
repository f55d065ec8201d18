#pragma once

namespace xmsg {

// A closed standard handle would be given to the first data file opened, and
// console output would go into it. Each of standard input, output and error
// that is closed is opened on /dev/null (or, where that is missing, on
// anything that refuses writes).
void fill_closed_standard_handles();

}  // namespace xmsg
