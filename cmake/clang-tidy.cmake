# clang-tidy, with .clang-tidy's checks, over the program's own sources (src/):
# each file is checked as it is compiled (CMake's CXX_CLANG_TIDY), and a
# finding fails its compile, since every check's warning is an error there.
# CMake shows clang-tidy's findings and keeps its other words (the count of
# warnings it suppressed in other folders' headers) unless it fails. On in a
# tree of its own (scripts/test lint: TITLOMAT_CLANG_TIDY=ON, without the
# tests), so that no other build takes the time.
#
# A cross build with g++ is checked as its target: clang is told the target
# g++ builds for, and given that g++'s own C++ library headers, which clang
# does not find by itself in Debian's layout (mingw-w64's, for the Windows
# backend).
find_program(TITLOMAT_CLANG_TIDY_PROGRAM clang-tidy REQUIRED)
set(titlomat_tidy ${TITLOMAT_CLANG_TIDY_PROGRAM} --quiet)
if(CMAKE_CROSSCOMPILING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE titlomat_tidy_target
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND titlomat_tidy --extra-arg=--target=${titlomat_tidy_target})
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/include/c\\+\\+")
      list(APPEND titlomat_tidy --extra-arg=-isystem${dir})
    endif()
  endforeach()
endif()
# The include folders on the compile line itself, where clang-tidy reads them,
# not in a response file (as CMake gives them to mingw-w64's g++).
set(CMAKE_CXX_USE_RESPONSE_FILE_FOR_INCLUDES OFF)
set_target_properties(titlomat_core titlomat PROPERTIES CXX_CLANG_TIDY "${titlomat_tidy}")
# A change to the checks checks every file again.
foreach(target titlomat_core titlomat)
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS
    ${CMAKE_SOURCE_DIR}/.clang-tidy)
endforeach()
