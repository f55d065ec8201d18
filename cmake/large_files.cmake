# 64-bit file offsets and times on every architecture, whatever flags a
# packager brings: with a 32-bit off_t a msg.dat past 2 GiB cannot be opened,
# and fstat of an open file that large fails, leaving its identity unknown.
# Given here, every target has them: the program, its tests and the fuzz
# target alike.
include(CheckCSourceCompiles)
add_compile_definitions(_FILE_OFFSET_BITS=64)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64)
check_c_source_compiles([[
#include <sys/types.h>
_Static_assert(sizeof(off_t) == 8, "off_t has 32 bits");
int main(void) { return 0; }
]] XMSG_OFF_T_HAS_64_BITS)
if(NOT XMSG_OFF_T_HAS_64_BITS)
  message(FATAL_ERROR "off_t has 32 bits even with _FILE_OFFSET_BITS=64: files past 2 GiB "
    "would be refused or misjudged")
endif()
# A C library older than 2.34 knows no _TIME_BITS: it keeps its time_t.
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
check_c_source_compiles([[
#include <time.h>
_Static_assert(sizeof(time_t) == 8, "time_t has 32 bits");
int main(void) { return 0; }
]] XMSG_TIME_T_HAS_64_BITS)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(XMSG_TIME_T_HAS_64_BITS)
  add_compile_definitions(_TIME_BITS=64)
else()
  message(STATUS "time_t stays at 32 bits: the C library cannot give 64")
endif()
