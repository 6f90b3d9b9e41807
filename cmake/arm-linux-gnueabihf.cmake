# Cross-builds for armhf Linux with Debian's cross compiler (g++-arm-linux-gnueabihf), and runs
# what it builds under qemu-user with the target's libraries:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(cross_triplet arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

# Headers and libraries from the target's side only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TITLOMAT_QEMU_USER qemu-arm)
if(TITLOMAT_QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TITLOMAT_QEMU_USER} -L /usr/${cross_triplet})
endif()
