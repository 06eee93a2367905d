#!/bin/bash
# Runs inside the guest as its first process, on the host's root (read-only): prepares the
# writable places, starts udevd, runs the kernel cases and prints the marker line that
# tests/kernel/run.sh looks for. The guest powers off when this script ends.
build=$1
mount -t tmpfs tmpfs /run
scratch=/run/scratch
mkdir -p "$scratch"
# A writable /tmp too, unless the build itself lives there: a tmpfs would hide it.
case $build in
  /tmp/*) ;;
  *) mount -t tmpfs tmpfs /tmp ;;
esac
mkdir -p /run/udev
# The USB gadgets are made through configfs.
mount -t configfs configfs /sys/kernel/config
# udevd with the project's rule alone: the machine's rules only slow each event down, and the
# cases need nothing of them.
for rules in /etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d; do
  [[ -d $rules ]] && mount -t tmpfs tmpfs "$rules"
done
[[ -f $build/src/hid/70-velmora.rules ]] && cp "$build/src/hid/70-velmora.rules" /etc/udev/rules.d/
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=$scratch XDG_RUNTIME_DIR=$scratch TMPDIR=$scratch
result=1
if /lib/systemd/systemd-udevd --daemon --resolve-names=never 2>"$scratch/udevd.log"; then
  udevadm settle --timeout=20
  "$build/tests/kernel/velmora_kernel_tests" --gtest_color=no $VELMORA_KERNEL_FILTER 2>&1
  result=$?
  if [[ -x $build/tests/kernel/velmora_kernel_window_tests ]]; then
    "$build/tests/kernel/velmora_kernel_window_tests" --gtest_color=no $VELMORA_KERNEL_FILTER 2>&1 || result=1
  fi
else
  echo "udevd did not start:"
  cat "$scratch/udevd.log"
fi
echo "VELMORA-KERNEL-RESULT: $result"
# Power off at once (else the kernel reports the end of its first process as a panic).
echo o >/proc/sysrq-trigger
sleep 10
