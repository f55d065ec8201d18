# Cross build for Debian's cross compilers. Set XMSG_CROSS_TRIPLE
# (aarch64-linux-gnu, s390x-linux-gnu, ...) and XMSG_CROSS_QEMU (qemu-aarch64,
# qemu-s390x, ...; empty where this machine's kernel runs the target's
# programs itself, as x86-64 runs i686's) in the cache, and XMSG_CROSS_GTEST
# to where GoogleTest was installed, built for the target.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES XMSG_CROSS_TRIPLE XMSG_CROSS_QEMU XMSG_CROSS_GTEST)
set(CMAKE_SYSTEM_NAME Linux)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${XMSG_CROSS_TRIPLE}")
set(CMAKE_C_COMPILER ${XMSG_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${XMSG_CROSS_TRIPLE}-g++)
set(xmsg_cross_root /usr/${XMSG_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${xmsg_cross_root} ${XMSG_CROSS_GTEST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(XMSG_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/${XMSG_CROSS_QEMU} -L ${xmsg_cross_root})
else()
  # Run natively, the programs take the target's loader and libraries from
  # the cross compilers' root: this machine has none of its own.
  file(GLOB xmsg_cross_loader ${xmsg_cross_root}/lib/ld-linux*.so.*)
  if(NOT xmsg_cross_loader)
    message(FATAL_ERROR "no loader in ${xmsg_cross_root}/lib")
  endif()
  list(GET xmsg_cross_loader 0 xmsg_cross_loader)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${xmsg_cross_loader} -Wl,-rpath,${xmsg_cross_root}/lib")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,-rpath,${xmsg_cross_root}/lib")
endif()
