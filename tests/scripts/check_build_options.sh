#!/usr/bin/env bash
# What a packager's build takes from the tree (docs/packaging.md): CMake's
# BUILD_TESTING off, or TITLOMAT_TESTS off, builds no test and needs no
# GoogleTest; with the tests on and no GoogleTest, configuring fails naming
# the package and the switch; the release's checks only when asked for
# (TITLOMAT_RELEASE_CHECKS); the packager's flags (CFLAGS and CXXFLAGS, or
# CMAKE_CXX_FLAGS) with no build type are the flags, with no build type's own
# after them, and with nothing given the build is RelWithDebInfo; with g++,
# TITLOMAT_STATIC_RUNTIME links GCC's C++ runtime in or leaves it shared; the
# upstream changelog is where Debian's dh_installchangelogs looks for one, and
# one that is not for the version stops cpack, not the configure step.
# Each case configures the source into a tree of its own.
#   check_build_options.sh SOURCE WORK
set -euo pipefail
source=$1
work=$2
rm -rf -- "${work:?}"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

#   configure TREE [NAME=VALUE...] -- [CMAKE ARGUMENT...]   into $work/TREE,
#   with the environment given and no flags or build type of the caller's
configure() {
  local tree=$1 settings=()
  shift
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS -u CMAKE_BUILD_TYPE -u CC -u CXX ${settings[@]+"${settings[@]}"} \
    cmake -S "$source" -B "$work/$tree" "$@" >"$work/$tree.log" 2>&1
}
shown() { sed 's/^/    /' "$work/$1.log"; }

# No test at all: none for CTest, no test program to build, no GoogleTest
# looked for.
for switch in BUILD_TESTING TITLOMAT_TESTS; do
  tree=no-tests-$switch
  if ! configure "$tree" -- "-D$switch=OFF" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
    fail "-D$switch=OFF: the configure step fails without GoogleTest"
    shown "$tree"
    continue
  fi
  tests=$(ctest --test-dir "$work/$tree" -N | sed -n 's/^Total Tests: //p')
  [ "$tests" = 0 ] || fail "-D$switch=OFF: CTest has $tests tests"
  if cmake --build "$work/$tree" --target titlomat_tests >"$work/$tree-build.log" 2>&1; then
    fail "-D$switch=OFF: the unit tests were built"
  else
    echo "ok: -D$switch=OFF: no test, and no GoogleTest needed"
  fi
done

# The tests on, GoogleTest missing: its packages and the switch, named.
if configure no-gtest -- -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON; then
  fail "the tests configured without GoogleTest"
else
  said=$(tr '\n' ' ' <"$work/no-gtest.log" | tr -s ' ')
  unnamed=()
  for word in libgtest-dev gtest-devel -DBUILD_TESTING=OFF; do
    [[ $said == *"$word"* ]] || unnamed+=("$word")
  done
  if [ ${#unnamed[@]} -eq 0 ]; then
    echo "ok: without GoogleTest, its packages and -DBUILD_TESTING=OFF are named"
  else
    fail "without GoogleTest the configure step does not name ${unnamed[*]}"
    shown no-gtest
  fi
fi

# The release's checks, which build the project's own packages, only when
# asked for: none in a tree configured as it comes.
release_checks='^(package|release_(reproducible|paths|source_archive|archive_offline))$'
for asked in "" ON; do
  tree=release-checks${asked:+-on}
  if ! configure "$tree" -- ${asked:+-DTITLOMAT_RELEASE_CHECKS=ON}; then
    fail "the tests with TITLOMAT_RELEASE_CHECKS ${asked:-as it comes}: the configure step fails"
    shown "$tree"
    continue
  fi
  count=$(ctest --test-dir "$work/$tree" -N -R "$release_checks" | sed -n 's/^Total Tests: //p')
  case "$asked:$count" in
    :0 | ON:5) echo "ok: TITLOMAT_RELEASE_CHECKS ${asked:-as it comes}: $count release checks" ;;
    *) fail "TITLOMAT_RELEASE_CHECKS ${asked:-as it comes}: $count release checks" ;;
  esac
done

# The flags the program's own files are compiled with.
#   flags_of TREE
flags_of() {
  sed -n 's|^ *"command": "\(.*\) -o CMakeFiles/titlomat\.dir/src/flow/main\.cpp\.o -c .*|\1|p' \
    "$work/$1/compile_commands.json"
}
#   flags CASE TREE WANTED UNWANTED [NAME=VALUE...] -- [CMAKE ARGUMENT...]
flags() {
  local name=$1 tree=$2 wanted=$3 unwanted=$4 got
  shift 4
  if ! configure "$tree" "$@" -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON; then
    fail "$name: the configure step fails"
    shown "$tree"
    return 0
  fi
  got=$(flags_of "$tree")
  if [[ " $got " != *" $wanted "* ]] || { [ -n "$unwanted" ] && [[ " $got " == *" $unwanted"* ]]; }; then
    fail "$name: compiled with '$got', not '$wanted'${unwanted:+ without $unwanted}"
  else
    echo "ok: $name: $wanted"
  fi
}
flags "nothing given" default "-O2 -g -DNDEBUG" "" --
flags "CFLAGS and CXXFLAGS" environment "-O1 -g0" "-O2" "CFLAGS=-O1 -g0" "CXXFLAGS=-O1 -g0" --
flags "CMAKE_C_FLAGS and CMAKE_CXX_FLAGS" cache "-O1 -g0" "-O2" -- "-DCMAKE_C_FLAGS=-O1 -g0" "-DCMAKE_CXX_FLAGS=-O1 -g0"
flags "CXXFLAGS and CMAKE_BUILD_TYPE=Release" release "-O1 -g0 -O3 -DNDEBUG" "" "CXXFLAGS=-O1 -g0" -- \
  -DCMAKE_BUILD_TYPE=Release
flags "CMAKE_BUILD_TYPE=None" none "-Wall" "-O" -- -DCMAKE_BUILD_TYPE=None

# GCC's C++ runtime, linked in or not: only g++ on Linux is told either way.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")$/\1/p' "$work"/default/CMakeFiles/*/CMakeCXXCompiler.cmake)
if [ "$compiler" = GNU ] && [ "$(uname -s)" = Linux ]; then
  pids=()
  for linked in ON OFF; do
    (configure "runtime-$linked" -- -DBUILD_TESTING=OFF "-DTITLOMAT_STATIC_RUNTIME=$linked" &&
      cmake --build "$work/runtime-$linked" --target titlomat -j 4 >>"$work/runtime-$linked.log" 2>&1) &
    pids+=($!)
  done
  for linked in ON OFF; do
    if ! wait "${pids[0]}"; then
      fail "TITLOMAT_STATIC_RUNTIME=$linked: the program does not build"
      shown "runtime-$linked"
    else
      needed=$(readelf -d "$work/runtime-$linked/titlomat" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
      case "$linked:$needed" in
        ON:*libstdc++*) fail "TITLOMAT_STATIC_RUNTIME=ON: the program needs $needed" ;;
        OFF:*libstdc++*) echo "ok: TITLOMAT_STATIC_RUNTIME=OFF: the program needs $needed" ;;
        OFF:*) fail "TITLOMAT_STATIC_RUNTIME=OFF: the program needs only $needed" ;;
        *) echo "ok: TITLOMAT_STATIC_RUNTIME=ON: the program needs only $needed" ;;
      esac
    fi
    pids=("${pids[@]:1}")
  done
fi

# The upstream changelog as dh_installchangelogs finds one: a file in the
# top folder, doc/ or docs/ named changelog, changes or history (with .txt,
# .md or .rst, any case). The tree has one, CHANGELOG, which the packages
# install (the package check compares them).
found=$(cd "$source" && for dir in . doc docs; do
  [ ! -d "$dir" ] || find "$dir" -maxdepth 1 -type f -size +0 \
    -iregex '.*/\(changelog\|changes\|history\)\(\.txt\|\.md\|\.rst\)?'
done | sort | tr '\n' ' ')
if [ "$found" = "./CHANGELOG " ]; then
  echo "ok: CHANGELOG is where dh_installchangelogs looks"
else
  fail "dh_installchangelogs finds '$found' as the upstream changelog, not CHANGELOG alone"
fi

# The changelog is the packages' business: a tree whose newest entry is for
# another version, or has no date, configures with the tests off as it comes,
# and it is cpack that refuses it, saying why. Each copy of the source links
# every file but CHANGELOG, which sed changes.
#   changelog TREE CASE SED_SCRIPT REFUSAL
changelog() {
  local copy=$work/$1 name=$2 script=$3 refusal=$4 entry
  mkdir -p "$copy/source"
  for entry in "$source"/*; do
    [ "${entry##*/}" = CHANGELOG ] || ln -s "$entry" "$copy/source/"
  done
  sed "$script" "$source/CHANGELOG" >"$copy/source/CHANGELOG"
  if ! env -u CFLAGS -u CXXFLAGS -u CMAKE_BUILD_TYPE cmake -S "$copy/source" -B "$copy/build" -DBUILD_TESTING=OFF \
    >"$copy.log" 2>&1; then
    fail "a changelog $name: the configure step fails"
    sed 's/^/    /' "$copy.log"
  elif (cd "$copy/build" && cpack -G TGZ) >"$copy-cpack.log" 2>&1; then
    fail "a changelog $name: cpack makes a package"
  elif ! tr '\n' ' ' <"$copy-cpack.log" | tr -s ' ' | grep -qF -- "$refusal"; then
    fail "a changelog $name: cpack fails without saying '$refusal'"
    sed 's/^/    /' "$copy-cpack.log"
  else
    echo "ok: a changelog $name configures, and cpack refuses it"
  fi
}
version=$(sed -n 's/^project(titlomat VERSION \([^ )]*\).*/\1/p' "$source/CMakeLists.txt")
changelog changelog-version "for another version" '1s/([^)]*)/(0.0.1~other)/' "not an entry for $version"
changelog changelog-date "without a date" 's/^\( -- .*>  \).*/\1someday/' "is no date"
[ "$failures" -eq 0 ]
