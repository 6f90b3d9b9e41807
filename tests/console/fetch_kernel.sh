#!/usr/bin/env bash
# Puts Debian's stock kernel, with the speaker and event-device modules, in
# DEST (in the build tree), from the package that linux-image-amd64 depends
# on, for the console suite. The package is downloaded and unpacked, never
# installed; a DEST that already holds a kernel is left as it is. scripts/test
# runs this before the suite; the suite itself (a plain ctest) downloads
# nothing, and is skipped without the kernel.
#   fetch_kernel.sh DEST
# Where the kernel cannot be had (no apt, Debian's archive out of reach, or
# apt's lists naming no kernel and no way to update them without a password),
# this says why and exits 77. With TITLOMAT_NO_SKIPS=1 (scripts/test sets it)
# that is a failure, exit status 1.
set -euo pipefail
dest=$1
if [ -s "$dest/vmlinuz" ] && [ -s "$dest/pcspkr.ko" ] && [ -s "$dest/evdev.ko" ]; then
  echo "kernel cached in $dest: $(cat "$dest/package")"
  exit 0
fi
# shellcheck source=../../scripts/lib/debian.sh
. "$(dirname "$0")/../../scripts/lib/debian.sh"

cannot() {
  echo "*** The Linux console suite cannot run here: Debian's kernel cannot be had."
  echo "*** $*"
  if [ "${TITLOMAT_NO_SKIPS-}" = 1 ]; then
    echo "*** FAIL: TITLOMAT_NO_SKIPS=1 asks for every suite to run"
    exit 1
  fi
  echo "*** SKIPPED: the console suite skips without it"
  exit 77
}
for tool in apt-get apt-cache dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || cannot "This machine has no $tool: the kernel comes from Debian's archive."
done

work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
chmod 755 "$work"  # apt's download user writes here

# Empty where apt's lists know no such package (apt-cache then fails).
image_package() {
  { apt-cache depends linux-image-amd64 2>/dev/null || true; } | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1
}
# apt's lists brought up to date, as root or through sudo without a password.
update_lists() {
  root_without_asking ||
    cannot "$1, and updating apt's lists takes root: run sudo apt-get update (nothing here asks for a password)."
  "${as_root[@]}" apt-get update -qq >"$work/update.log" 2>&1 ||
    cannot "$1, and apt-get update failed: $(tail -n 1 "$work/update.log")"
}
download() { (cd "$work" && apt-get download -qq "$package" >"$work/download.log" 2>&1); }

package=$(image_package)
if [ -z "$package" ]; then
  update_lists "apt's lists name no package behind linux-image-amd64"
  package=$(image_package)
  [ -n "$package" ] || cannot "Debian's archive names no package behind linux-image-amd64."
fi
if ! download; then
  update_lists "apt-get download $package failed ($(tail -n 1 "$work/download.log"))"
  download || cannot "apt-get download $package failed: $(tail -n 1 "$work/download.log")"
fi
deb=$(ls "$work"/*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards './boot/vmlinuz-*' '*/pcspkr.ko' '*/evdev.ko'
mkdir -p "$dest"
cp "$work"/boot/vmlinuz-* "$dest/vmlinuz.new"
find "$work/lib" -name pcspkr.ko -exec cp {} "$dest/pcspkr.ko" \;
find "$work/lib" -name evdev.ko -exec cp {} "$dest/evdev.ko" \;
echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" >"$dest/package"
mv "$dest/vmlinuz.new" "$dest/vmlinuz"  # last: it marks the cache complete
echo "kernel unpacked into $dest: $(cat "$dest/package")"
