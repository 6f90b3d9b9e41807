# Cross-builds for arm64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu), and runs
# what it builds under qemu-user with the target's libraries:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(cross_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

# Headers and libraries from the target's side only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TITLOMAT_QEMU_USER qemu-aarch64)
if(TITLOMAT_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TITLOMAT_QEMU_USER} -L /usr/${cross_triplet})
endif()
