#!/usr/bin/env bash
# Puts Debian's stock kernel, with the speaker and event-device modules, in
# DEST (in the build tree), from the package that linux-image-amd64 depends
# on. The package is downloaded and unpacked, never installed; a DEST that
# already holds a kernel is left as it is.
#   fetch_kernel.sh DEST
set -euo pipefail
dest=$1
if [ -s "$dest/vmlinuz" ] && [ -s "$dest/pcspkr.ko" ] && [ -s "$dest/evdev.ko" ]; then
  echo "kernel cached in $dest: $(cat "$dest/package")"
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

image_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1
}
package=$(image_package)
if [ -z "$package" ]; then
  $sudo apt-get update -qq
  package=$(image_package)
fi
[ -n "$package" ] || { echo "no package behind linux-image-amd64 in the archive"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
chmod 755 "$work"  # apt's download user writes here
(cd "$work" && apt-get download -qq "$package" 2>/dev/null) ||
  { $sudo apt-get update -qq && (cd "$work" && apt-get download -qq "$package"); }
deb=$(ls "$work"/*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards './boot/vmlinuz-*' '*/pcspkr.ko' '*/evdev.ko'
mkdir -p "$dest"
cp "$work"/boot/vmlinuz-* "$dest/vmlinuz.new"
find "$work/lib" -name pcspkr.ko -exec cp {} "$dest/pcspkr.ko" \;
find "$work/lib" -name evdev.ko -exec cp {} "$dest/evdev.ko" \;
echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)" >"$dest/package"
mv "$dest/vmlinuz.new" "$dest/vmlinuz"  # last: it marks the cache complete
echo "kernel unpacked into $dest: $(cat "$dest/package")"
