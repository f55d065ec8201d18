# cmake -DROOT=DIR -DLAYERS=a,b,c -P check_layers.cmake
#
# Fails when a file of DIR/<folder> includes a header of a folder that comes
# after its own in LAYERS (lowest first), naming every such include with its
# file and line. Includes of other folders of DIR, whether written
# "folder/x.h", <folder/x.h> or "../folder/x.h", are judged; system headers
# and headers of the file's own folder are not.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ROOT OR NOT DEFINED LAYERS)
  message(FATAL_ERROR "usage: cmake -DROOT=DIR -DLAYERS=a,b,c -P check_layers.cmake")
endif()
string(REPLACE "," ";" layers "${LAYERS}")
set(include_line "^[ \t]*#[ \t]*include[ \t]*[\"<](\\.\\./)*([A-Za-z0-9_]+)/")
set(faults 0)
# A folder outside the order has no place in it yet: say so.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${ROOT}/${entry} AND NOT entry IN_LIST layers)
    message("${entry}: a folder that is not among the layers (${LAYERS})")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
foreach(folder IN LISTS layers)
  list(FIND layers ${folder} own)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp
    ${ROOT}/${folder}/*.c ${ROOT}/${folder}/*.cpp)
  foreach(file IN LISTS files)
    # One list element a line: the characters that a CMake list gives a
    # meaning to are blanked first; no include of a folder holds them.
    file(READ ${file} text)
    string(REGEX REPLACE "[][;\\]" "_" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(NOT line MATCHES "${include_line}")
        continue()
      endif()
      list(FIND layers ${CMAKE_MATCH_2} included)
      if(included GREATER own)
        file(RELATIVE_PATH name ${ROOT} ${file})
        string(STRIP "${line}" line)
        message("${name}:${number}: ${line}: ${folder} may not include ${CMAKE_MATCH_2}, "
          "a higher layer (the order, lowest first: ${LAYERS})")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} fault(s) in the layers of ${ROOT}")
endif()
