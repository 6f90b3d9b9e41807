# Cross-builds for Linux on another processor with Debian's cross compiler for
# the target TITLOMAT_CROSS names (aarch64-linux-gnu for arm64,
# arm-linux-gnueabihf for armhf), and runs what it builds under qemu-user
# with the target's libraries:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake -DTITLOMAT_CROSS=aarch64-linux-gnu
if(NOT TITLOMAT_CROSS MATCHES "^([a-z0-9_]+)-linux-gnu")
  message(FATAL_ERROR "TITLOMAT_CROSS names no Linux target: '${TITLOMAT_CROSS}'")
endif()
# The checks CMake compiles read this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TITLOMAT_CROSS)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
# Debian's name of the architecture, and its libraries, for a package.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
  set(TITLOMAT_DEBIAN_ARCHITECTURE arm64)
elseif(TITLOMAT_CROSS STREQUAL arm-linux-gnueabihf)
  set(TITLOMAT_DEBIAN_ARCHITECTURE armhf)
endif()
set(TITLOMAT_DEBIAN_LIBRARIES /usr/${TITLOMAT_CROSS}/lib)
set(CMAKE_C_COMPILER ${TITLOMAT_CROSS}-gcc)
set(CMAKE_CXX_COMPILER ${TITLOMAT_CROSS}-g++)

# Headers and libraries from the target's side only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TITLOMAT_CROSS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TITLOMAT_QEMU_USER qemu-${CMAKE_SYSTEM_PROCESSOR})
if(TITLOMAT_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TITLOMAT_QEMU_USER} -L /usr/${TITLOMAT_CROSS})
endif()
