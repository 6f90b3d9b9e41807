# Sourced by the checks of the scripts' Debian policy: stand-ins for the
# tools that act as root, put first on the PATH, each noting in $FAKE_LOG how
# it was called. Set in the environment of each check:
#   FAKE_UID    what id -u says (the real id's answer when unset)
#   FAKE_SUDO   nopass: sudo runs the command; password: sudo -n fails as for
#               a user who has to give one, and sudo without -n notes "asked
#               for a password" (it would prompt on a terminal) and fails;
#               refused: the same, but as for a user not in sudoers.
#   FAKE_LISTS  yes: apt's lists name a kernel behind linux-image-amd64
# apt-get notes its arguments; update succeeds with a warning, as it does
# offline, and download fails as it does offline.
# shellcheck shell=bash

#   fake_admin DIR    writes the stand-ins into DIR
fake_admin() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/id" <<'FAKE'
#!/bin/sh
if [ "$1" = -u ] && [ -n "${FAKE_UID-}" ]; then echo "$FAKE_UID"; exit 0; fi
PATH=${PATH#*:} exec id "$@"
FAKE
  cat >"$dir/sudo" <<'FAKE'
#!/bin/sh
echo "sudo $*" >>"$FAKE_LOG"
if [ "$1" = -n ]; then
  shift
elif [ "${FAKE_SUDO-}" != nopass ]; then
  echo "asked for a password" >>"$FAKE_LOG"
  echo "[sudo] password for user: " >&2
  exit 1
fi
case "${FAKE_SUDO-}" in
  nopass) exec "$@" ;;
  password) echo "sudo: a password is required" >&2 ;;
  *) echo "user is not in the sudoers file." >&2 ;;
esac
exit 1
FAKE
  cat >"$dir/apt-get" <<'FAKE'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
for argument in "$@"; do
  case "$argument" in
    update) echo "W: Some index files failed to download. They have been ignored, or old ones used instead." >&2
      exit 0 ;;
    download) echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/l/linux.deb  Temporary failure resolving 'deb.debian.org'" >&2
      exit 100 ;;
    install) exit 0 ;;
  esac
done
exit 0
FAKE
  cat >"$dir/apt-cache" <<'FAKE'
#!/bin/sh
if [ "${FAKE_LISTS-}" = yes ]; then
  printf 'linux-image-amd64\n  Depends: linux-image-6.1.0-99-amd64\n'
  exit 0
fi
echo "E: No packages found" >&2
exit 100
FAKE
  chmod +x "$dir/id" "$dir/sudo" "$dir/apt-get" "$dir/apt-cache"
}
