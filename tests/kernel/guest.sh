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
    "$build/tests/kernel/velmora_kernel_window_tests" --gtest_color=no 2>&1 || result=1
  fi
  # velmoractl finds, identifies and reads the processor behind /dev/uhid, as text and as JSON.
  if [[ -x $build/src/ctl/velmoractl && -x $build/src/uhid/velmora-uhid ]]; then
    "$build/src/uhid/velmora-uhid" --phys velmoractl/port1 >"$scratch/uhid.log" 2>&1 &
    uhid=$!
    # Until the device is there and udev has told about it (slow under emulation).
    for _ in $(seq 40); do
      sleep 0.5
      udevadm settle --timeout=20
      text=$("$build/src/ctl/velmoractl" status 2>"$scratch/ctl.err")
      text_rc=$?
      ((text_rc != 1)) && break
    done
    json=$("$build/src/ctl/velmoractl" status --json 2>>"$scratch/ctl.err")
    json_rc=$?
    if ((text_rc == 0 && json_rc == 0)) && grep -q 'chip 0x564C4D31' <<<"$text" &&
      grep -q '"firmware": "0x123"' <<<"$json"; then
      echo "[       OK ] Velmoractl.StatusThroughTheKernel (0 ms)"
    else
      echo "[  FAILED  ] Velmoractl.StatusThroughTheKernel (0 ms)"
      echo "status: $text_rc $json_rc"; echo "$text"; echo "$json"; cat "$scratch/ctl.err" "$scratch/uhid.log"
      result=1
    fi
    kill -TERM "$uhid"
    wait "$uhid"
  fi
else
  echo "udevd did not start:"
  cat "$scratch/udevd.log"
fi
echo "VELMORA-KERNEL-RESULT: $result"
# Power off at once (else the kernel reports the end of its first process as a panic).
echo o >/proc/sysrq-trigger
sleep 10
