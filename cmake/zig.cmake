# Cross-builds with the Zig toolchain (zig c++, zig cc, zig ar, zig ranlib,
# through the wrappers in cmake/zig/) for the zig target TITLOMAT_ZIG_TARGET:
#   x86_64-macos, aarch64-macos   macOS 11 and later, against the SDK's libc
#                                 headers and libSystem stubs that zig ships,
#                                 every command also put to Apple's clang driver
#   aarch64-windows-gnu           Windows on arm64, with zig's mingw-w64
#   x86_64-linux-gnu.2.17,        Linux against glibc 2.17 or later (the
#   aarch64-linux-gnu.2.17,       release's packages), and against musl,
#   arm-linux-gnueabihf.2.17      statically (its archives): zig's own
#   x86_64-linux-musl,            headers, C libraries and libc++, whatever
#   aarch64-linux-musl,           the host has
#   arm-linux-musleabihf
#   cmake -S . -B build-macos-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/zig.cmake -DTITLOMAT_ZIG_TARGET=aarch64-macos
# scripts/install-zig installs zig into build-tools/; TITLOMAT_ZIG may name
# another zig 0.11. Of what is built so, only the Linux programs run here.
set(TITLOMAT_ZIG_TARGET "x86_64-macos" CACHE STRING "The zig target to build for")
# The checks CMake compiles while it configures read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TITLOMAT_ZIG_TARGET)

if(TITLOMAT_ZIG_TARGET MATCHES "^(x86_64|aarch64)-macos")
  set(CMAKE_SYSTEM_NAME Darwin)
  # As Apple names them, and as uname -m says on a Mac.
  if(CMAKE_MATCH_1 STREQUAL "aarch64")
    set(CMAKE_SYSTEM_PROCESSOR arm64)
  else()
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
  endif()
elseif(TITLOMAT_ZIG_TARGET STREQUAL "aarch64-windows-gnu")
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_SYSTEM_PROCESSOR arm64)
elseif(TITLOMAT_ZIG_TARGET MATCHES "^(x86_64|aarch64|arm)-linux-(gnu|gnueabihf|musl|musleabihf)(\\.2\\.[0-9]+)?$")
  set(CMAKE_SYSTEM_NAME Linux)
  # As uname -m says (the 32-bit one is built for ARMv7, cmake/zig/zig-env),
  # and Debian's name of each, for the packages.
  set(zig_processor ${CMAKE_MATCH_1})
  if(zig_processor STREQUAL "x86_64")
    set(CMAKE_SYSTEM_PROCESSOR x86_64)
    set(TITLOMAT_DEBIAN_ARCHITECTURE amd64)
  elseif(zig_processor STREQUAL "aarch64")
    set(CMAKE_SYSTEM_PROCESSOR aarch64)
    set(TITLOMAT_DEBIAN_ARCHITECTURE arm64)
    # The target's glibc, where dpkg-shlibdeps finds what the program links.
    set(TITLOMAT_DEBIAN_LIBRARIES /usr/aarch64-linux-gnu/lib)
  else()
    set(CMAKE_SYSTEM_PROCESSOR armv7)
    set(TITLOMAT_DEBIAN_ARCHITECTURE armhf)
    set(TITLOMAT_DEBIAN_LIBRARIES /usr/arm-linux-gnueabihf/lib)
  endif()
else()
  message(FATAL_ERROR "TITLOMAT_ZIG_TARGET '${TITLOMAT_ZIG_TARGET}' is none this file knows")
endif()

set(zig_wrappers ${CMAKE_CURRENT_LIST_DIR}/zig)
set(CMAKE_C_COMPILER ${zig_wrappers}/cc ${TITLOMAT_ZIG_TARGET})
set(CMAKE_CXX_COMPILER ${zig_wrappers}/c++ ${TITLOMAT_ZIG_TARGET})
set(CMAKE_AR ${zig_wrappers}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${zig_wrappers}/ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${zig_wrappers}/strip CACHE FILEPATH "")

# No SDK folder and no Xcode: zig brings its own headers and libraries.
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
