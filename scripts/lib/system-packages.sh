# Sourced by scripts/install-test-deps away from Debian: the packages the
# stages there need (scripts/test: the unit tests and the end-to-end suite on
# macOS and FreeBSD, the unit tests and the Windows cases on Windows), from
# the system's own package manager, with Debian's policy: installed where
# this user may install them, otherwise named, and a stop. Each function
# takes the stages asked for (all of the system's when none is named).
# shellcheck shell=bash

# The packages are missing: say which, and how to install them, and stop.
#   refuse_packages HOW PACKAGE...
refuse_packages() {
  local how=$1
  shift
  echo "titlomat's tests need these packages: $*; install them first: $how $*" >&2
  exit 1
}

# Whether stage $1 is among the rest of the arguments, or they are none.
asked_for() {
  local stage=$1
  shift
  [ $# -eq 0 ] || [[ " $* " == *" $stage "* ]]
}

# macOS: Apple's compiler (the command line tools), and from Homebrew CMake and
# GoogleTest, and for the end-to-end suite libvterm and mksh (bash, dash and
# zsh come with macOS; there is no BusyBox for it, and its shell cases are
# skipped). Homebrew installs as the user it belongs to, never as root.
need_macos_packages() {
  if ! xcrun --find c++ >/dev/null 2>&1; then
    echo "titlomat's tests need Apple's compiler: install the command line tools first: xcode-select --install" >&2
    exit 1
  fi
  local package packages=(cmake googletest) missing=()
  ! asked_for e2e "$@" || packages+=(libvterm mksh)
  for package in "${packages[@]}"; do
    command -v brew >/dev/null 2>&1 && brew list --formula "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if ! command -v brew >/dev/null 2>&1 || [ "$(id -u)" -eq 0 ]; then
    refuse_packages "brew install" "${missing[@]}"
  fi
  echo "installing: ${missing[*]} (Homebrew)" >&2
  HOMEBREW_NO_INSTALL_CLEANUP=1 brew install --quiet "${missing[@]}" >&2
}

# FreeBSD: the base system's clang, and from its packages CMake with Ninja (the
# base system's make is not GNU's) and GoogleTest, and for the end-to-end
# suite libvterm and the shells of the job-control cases. As root, pkg
# installs them; otherwise sudo, where it asks no password (sudo -n);
# otherwise they are named, as on Debian.
need_freebsd_packages() {
  local package packages=(cmake ninja googletest) missing=() as=()
  ! asked_for e2e "$@" || packages+=(libvterm bash dash zsh mksh busybox)
  for package in "${packages[@]}"; do
    pkg info -e "$package" 2>/dev/null || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null </dev/null; then
      as=(sudo -n)
    else
      refuse_packages "pkg install" "${missing[@]}"
    fi
  fi
  echo "installing: ${missing[*]} (pkg)" >&2
  "${as[@]}" env ASSUME_ALWAYS_YES=yes pkg install -y "${missing[@]}" >&2
}

# Windows: MSYS2's mingw-w64 toolchain for the shell's environment (UCRT64 or
# another), with CMake, Ninja and GoogleTest, from pacman, for either stage.
need_msys2_packages() {
  if [ -z "${MINGW_PACKAGE_PREFIX-}" ]; then
    echo "titlomat's tests on Windows run in an MSYS2 shell for mingw-w64, such as UCRT64 (not the MSYS shell)" >&2
    exit 1
  fi
  local package missing=()
  for package in gcc cmake ninja gtest; do
    package=$MINGW_PACKAGE_PREFIX-$package
    pacman -Q "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  command -v pacman >/dev/null 2>&1 || refuse_packages "pacman -S" "${missing[@]}"
  echo "installing: ${missing[*]} (pacman)" >&2
  pacman -S --needed --noconfirm "${missing[@]}" >&2 || refuse_packages "pacman -S" "${missing[@]}"
}

# The packages of this system, by the name uname gives it, for the stages
# named (all of them when none is).
#   need_system_packages [STAGE...]
need_system_packages() {
  case "$(uname -s)" in
    Darwin) need_macos_packages "$@" ;;
    FreeBSD) need_freebsd_packages "$@" ;;
    MSYS* | MINGW* | UCRT* | CLANG* | CYGWIN*) need_msys2_packages ;;
    *) echo "titlomat's tests know no package manager for $(uname -s)" >&2; exit 1 ;;
  esac
}
