# The folders of src are layers, lowest first. A folder includes and links
# only the folders before it here; errors, the vocabulary of every layer,
# depends on nothing. The build fails on an include that runs up.
set(XMSG_LAYERS errors platform channels conversion main)

# The layer check: reads every file of src and fails on an include of a
# higher folder. Every layer's library waits for it, so no object of a tree
# that breaks the order is compiled.
file(GLOB_RECURSE xmsg_layer_files CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.hpp
  ${PROJECT_SOURCE_DIR}/src/*.c ${PROJECT_SOURCE_DIR}/src/*.cpp)
string(JOIN "," xmsg_layer_order ${XMSG_LAYERS})
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/layers.checked
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}/src
    -DLAYERS=${xmsg_layer_order} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${PROJECT_BINARY_DIR}/layers.checked
  DEPENDS ${xmsg_layer_files} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
  COMMENT "Checking that no include of src runs up a layer" VERBATIM)
add_custom_target(xmsg_layer_check DEPENDS ${PROJECT_BINARY_DIR}/layers.checked)

# xmsg_<folder>: the layer's library, which links the layer just below it
# and through that every lower one.
function(xmsg_layer_library folder)
  list(FIND XMSG_LAYERS ${folder} index)
  if(index LESS 0)
    message(FATAL_ERROR "src/${folder} is not in XMSG_LAYERS")
  endif()
  add_library(xmsg_${folder} STATIC ${ARGN})
  target_include_directories(xmsg_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  if(index GREATER 0)
    math(EXPR below "${index} - 1")
    list(GET XMSG_LAYERS ${below} lower)
    target_link_libraries(xmsg_${folder} PUBLIC xmsg_${lower})
  endif()
  add_dependencies(xmsg_${folder} xmsg_layer_check)
endfunction()
