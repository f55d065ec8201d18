# cmake -DCHECK=check_layers.cmake -DSCRATCH=DIR -P layer_check_test.cmake
#
# Runs the layer check on small trees, one a case, and compares its verdict
# and what it names with what each case expects.
cmake_minimum_required(VERSION 3.25)
set(failures "")
set(number 0)

# layer_case(NAME pass|fail PATTERN [FILE CONTENT]...): the check run on a
# tree of the five folders holding the files given must give the verdict,
# and its output must match PATTERN ("" for any).
function(layer_case name verdict pattern)
  math(EXPR number "${number} + 1")
  set(number ${number} PARENT_SCOPE)
  set(root ${SCRATCH}/case${number})
  file(REMOVE_RECURSE ${root})
  foreach(folder errors platform channels conversion main)
    file(MAKE_DIRECTORY ${root}/${folder})
  endforeach()
  if(ARGC GREATER 3)
    math(EXPR last "${ARGC} - 1")
    foreach(at RANGE 3 ${last} 2)
      math(EXPR content_at "${at} + 1")
      file(WRITE ${root}/${ARGV${at}} "${ARGV${content_at}}")
    endforeach()
  endif()

  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root}
    -DLAYERS=errors,platform,channels,conversion,main -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "\n" " " out "${out}")
  if(verdict STREQUAL "pass" AND NOT result EQUAL 0)
    list(APPEND failures "${name}: refused, but should pass: ${out}")
  elseif(verdict STREQUAL "fail" AND result EQUAL 0)
    list(APPEND failures "${name}: passed, but should fail")
  elseif(NOT out MATCHES "${pattern}")
    list(APPEND failures "${name}: the output lacks /${pattern}/: ${out}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

layer_case("quoted include of a higher folder" fail
  "channels/a\\.h:2: #include \"conversion/b\\.h\": channels may not include conversion"
  channels/a.h "#pragma once\n#include \"conversion/b.h\"\n")
layer_case("angle-bracket include of a higher folder" fail
  "errors/a\\.cpp:1: .*errors may not include platform"
  errors/a.cpp "#include <platform/p.h>\n")
layer_case("include up through the parent folder" fail
  "platform/a\\.cpp:1: .*platform may not include main"
  platform/a.cpp "#include \"../main/m.h\"\n")
layer_case("include up two folders from a subfolder" fail
  "platform/sub/a\\.cpp:1: .*platform may not include main"
  platform/sub/a.cpp "#include \"../../main/x.h\"\n")
layer_case("include written with blanks" fail
  "conversion/a\\.h:1: .*conversion may not include main"
  conversion/a.h "  #  include \"main/frame.h\"\n")
layer_case("lines counted past brackets, semicolons and backslashes" fail
  "channels/a\\.cpp:5: "
  channels/a.cpp "int a[2];\nchar b = ']';\nchar c = '\\\\';\n\n#include \"main/x.h\"\n")
layer_case("every fault named, in two files" fail
  "errors/a\\.h:1: .*errors/b\\.h:2: .*2 fault"
  errors/a.h "#include \"main/x.h\"\n"
  errors/b.h "\n#include \"channels/y.h\"\n")
layer_case("folder outside the order" fail
  "extra: a folder that is not among the layers"
  extra/a.h "#pragma once\n")
layer_case("includes of lower folders, of its own and of the system" pass ""
  main/a.cpp "#include \"errors/e.h\"\n#include \"conversion/c.h\"\n#include \"platform/p.h\"\n"
  channels/a.cpp "#include \"channels/x.h\"\n#include \"x.h\"\n#include <sys/stat.h>\n"
  errors/a.h "#include \"errors/e.h\"\n")
layer_case("a plain file beside the folders" pass ""
  README "Not a folder: no layer of its own.\n")
layer_case("an empty tree" pass "")

if(failures)
  string(JOIN "\n" failures ${failures})
  message(FATAL_ERROR "${failures}")
endif()
message("${number} cases of the layer check as expected")
