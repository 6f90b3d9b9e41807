#!/bin/busybox sh
# shellcheck shell=dash
# The console suite's machine: PID 1 of the initramfs. The kernel logs to the
# first serial port; the suite drives the machine through a shell on the
# second one and never touches tty1 but through the program and guest_tool.
/bin/busybox mkdir -p /proc /sys /dev /tmp /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mount -t tmpfs tmpfs /tmp
insmod /modules/pcspkr.ko
insmod /modules/evdev.ko
[ -e /dev/vcsa1 ] || mknod /dev/vcsa1 c 7 129
echo "console suite machine up: $(cat /sys/class/vtconsole/vtcon0/name)"

# Requests come one a line: "ID BASE64-SCRIPT". Each answer is one line:
# "@@ ID STATUS BASE64-OUTPUT".
cat >/serve.sh <<'EOF'
stty raw -echo 115200
while read -r id script; do
  echo "$script" | base64 -d >/tmp/request.sh
  sh /tmp/request.sh </dev/null >/tmp/answer 2>&1
  status=$?
  echo "@@ $id $status $(base64 /tmp/answer | tr -d '\n')"
done
EOF
while :; do
  setsid sh -c 'exec sh /serve.sh <>/dev/ttyS1 >&0 2>&0'
done
