# FreeBSD on amd64, compiled against FreeBSD's own headers: Debian's clang 19
# for x86_64-unknown-freebsd14.1, with CMAKE_SYSROOT at a folder that holds
# FreeBSD's /usr/include (its C library's headers and its libc++). Such a tree
# has no libraries, so nothing links: CMake's own checks compile and do not
# link, and tests/freebsd/check_freebsd_build.sh compiles each translation
# unit of the compile database alone.
#   cmake -S . -B build-freebsd -DCMAKE_TOOLCHAIN_FILE=cmake/freebsd.cmake -DCMAKE_SYSROOT=DIR
set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_VERSION 14.1)
set(CMAKE_SYSTEM_PROCESSOR amd64)
if(NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "cmake/freebsd.cmake needs CMAKE_SYSROOT: a folder holding FreeBSD's usr/include")
endif()

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-freebsd14.1)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-freebsd14.1)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Headers from the FreeBSD tree alone; the tools are this machine's.
set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
