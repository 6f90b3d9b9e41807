# Sourced by the scripts: Debian's packages and Debian's build flags, each
# with one policy.
# shellcheck shell=bash

# Sets as_root to the words that run a command as root without asking
# anything: none as root, `sudo -n` where sudo needs no password (it may have
# been given one moments ago, by `sudo -v`); fails where neither will do. No
# script here leaves anyone at a password prompt they did not ask for.
root_without_asking() {
  as_root=()
  [ "$(id -u)" -ne 0 ] || return 0
  command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null </dev/null || return 1
  as_root=(sudo -n)
}

# Installs whichever of the named Debian packages this machine lacks; with
# --bare first, without what they recommend. As root, apt-get installs them;
# otherwise sudo does, where it needs no password; otherwise this names the
# packages to install and stops. Under TITLOMAT_NO_INSTALL=1, as the tests
# run the scripts, nothing is installed: it names them and exits 77, a
# CTest skip.
need_packages() {
  local options=() package missing=() as_root=()
  if [ "${1-}" = --bare ]; then
    options=(--no-install-recommends)
    shift
  fi
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "${TITLOMAT_NO_INSTALL-}" = 1 ]; then
    echo "titlomat needs these Debian packages: ${missing[*]}; a test installs nothing (scripts/install-test-deps does)" >&2
    exit 77
  fi
  if ! root_without_asking; then
    echo "titlomat needs these Debian packages: ${missing[*]}; install them first: sudo apt-get install ${missing[*]}" >&2
    ! command -v sudo >/dev/null 2>&1 ||
      echo "(this asks for no password: after sudo -v, it installs them through sudo itself)" >&2
    exit 1
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "titlomat needs these Debian packages, and this machine has no apt-get: ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -z "${titlomat_apt_updated-}" ]; then
    "${as_root[@]}" apt-get update -qq >&2
    titlomat_apt_updated=yes
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}" >&2
}

# Sets debian_args to CMake's arguments for a build of the program alone for
# this machine, as Debian builds its packages: Debian's compiler and linker
# flags, bind-now included (hardening=+all); position-independent
# executables, which the compiler makes by default, -fPIE and -pie say so for
# any that does not; no path of the source or the build left in the program
# (TITLOMAT_MAP_PATHS: CMake's own prefix maps, each a single argument, where
# dpkg-buildflags' fixfilepath would put the folder it runs in into the
# flags, and a path with a space there splits).
debian_configuration() {
  flags() {
    DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" dpkg-buildflags --get "$1"
  }
  # shellcheck disable=SC2034 # for the caller
  debian_args=(-DCMAKE_BUILD_TYPE=None -DTITLOMAT_TESTS=OFF -DTITLOMAT_SANITIZE=OFF -DTITLOMAT_MAP_PATHS=ON
    -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS) -fPIE"
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS) -fPIE"
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS) -pie")
}
