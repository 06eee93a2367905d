#!/usr/bin/env bash
# The kernel stage: boots Debian's kernel in QEMU (no KVM needed) with this machine's root mounted
# read-only, starts udevd there and runs tests/kernel/guest.sh, which drives the hidraw backend
# against velmora-uhid through the real hidraw driver, once behind uhid and once behind usbhid with
# the processor as a USB gadget on dummy_hcd (host and device in the same kernel).
#   tests/kernel/run.sh [build-dir]     (default build/debug; run as root after building it)
# VELMORA_KERNEL_FILTER=--gtest_filter=... runs some of the cases (it reaches the guest through
# the kernel's command line, so no spaces).
# The kernel package is fetched once into build/kernel-cache. Exits non-zero when a case fails,
# the guest does not finish in time, or the guest cannot be booted at all.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath "${1:-build/debug}")
cache=$root/build/kernel-cache
timeout_s=${VELMORA_KERNEL_TIMEOUT:-900}
start=$(date +%s)

fail() {
  echo "kernel stage: $*" >&2
  exit 1
}

command -v qemu-system-x86_64 >/dev/null || fail "qemu-system-x86_64 is missing (package qemu-system-x86): cannot boot the guest"
[[ -x /bin/busybox ]] || fail "/bin/busybox is missing (package busybox-static)"
for program in tests/kernel/velmora_kernel_tests src/uhid/velmora-uhid src/ctl/velmoractl; do
  [[ -x $build/$program ]] || fail "$program is not built in $build"
done

# The kernel and the few modules the guest needs, taken out of the package without installing it.
mkdir -p "$cache"
if [[ ! -f $cache/ready ]]; then
  rm -rf "$cache"/*
  (
    cd "$cache"
    apt-get download linux-image-amd64 >/dev/null 2>&1 || { apt-get update >/dev/null && apt-get download linux-image-amd64 >/dev/null; }
    image=$(dpkg-deb -f linux-image-amd64_*.deb Depends | grep -o 'linux-image-[^ ,]*' | head -1)
    apt-get download "$image" >/dev/null
    dpkg-deb -x "$image"_*.deb unpacked
    rm -f ./*.deb
  ) 2>&1 | grep -v 'unsandboxed' || true
  touch "$cache/ready"
fi
vmlinuz=$(ls "$cache"/unpacked/boot/vmlinuz-* 2>/dev/null | head -1)
[[ -n $vmlinuz ]] || { rm -f "$cache/ready"; fail "no kernel in the downloaded package"; }
moddir=$(ls -d "$cache"/unpacked/lib/modules/*/kernel | head -1)

# Initramfs: busybox, the modules in load order, and an init that mounts the host's root and
# switches into it.
initrd=$cache/initrd.cpio.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{bin,dev,proc,sys,newroot,modules}
cp /bin/busybox "$work/bin/busybox"
# The USB part: the host stack, the gadget framework with its HID function, and dummy_hcd, which
# joins a gadget controller to a host controller; two of them, so a gadget can change ports.
modules=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         netfs fscache 9pnet 9pnet_virtio 9p hid uhid hid-generic
         usb-common usbcore udc-core configfs libcomposite usb_f_hid dummy_hcd usbhid)
for m in "${modules[@]}"; do
  f=$(find "$moddir" -name "$m.ko" | head -1)
  [[ -n $f ]] || fail "module $m not found in the kernel package"
  cp "$f" "$work/modules/"
done
cat >"$work/init" <<INIT
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in ${modules[*]}; do
  options=
  [ \$m = dummy_hcd ] && options=num=2
  insmod /modules/\$m.ko \$options || echo "insmod \$m failed"
done
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro host /newroot || { echo "VELMORA-KERNEL: no host root"; exit 1; }
mount --move /dev /newroot/dev
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
exec switch_root /newroot /bin/bash $root/tests/kernel/guest.sh $build
INIT
chmod +x "$work/init"
(cd "$work" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd"

log=$root/build/kernel-stage.log
echo "kernel stage: booting $(basename "$vmlinuz") (TCG)"
set +e
timeout "$timeout_s" qemu-system-x86_64 -machine q35,accel=tcg -cpu max -smp 2 -m 1024 \
  -nographic -nic none -no-reboot -serial "file:$log" -monitor none \
  -kernel "$vmlinuz" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3${VELMORA_KERNEL_FILTER:+ VELMORA_KERNEL_FILTER=$VELMORA_KERNEL_FILTER}" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  >/dev/null 2>"$work/qemu.err"
qemu_rc=$?
set -e
end=$(date +%s)

tail_log() {
  echo "---- last lines of $log ----" >&2
  tail -n 60 "$log" >&2
  [[ -s $work/qemu.err ]] && { echo "---- qemu ----" >&2; cat "$work/qemu.err" >&2; }
}
((qemu_rc != 124)) || { tail_log; fail "the guest did not finish in ${timeout_s}s"; }
grep -aE '^\[ *(RUN|OK|FAILED|SKIPPED) *\]' "$log" | grep -av '^\[ *RUN' || true
grep -a '^VELMORA-\(RATIO\|FIGURE\)' "$log" || true
result=$(grep -a -o 'VELMORA-KERNEL-RESULT: [0-9a-z]*' "$log" | tail -1 | awk '{print $2}')
[[ -n $result ]] || { tail_log; fail "the guest ended without a result (qemu exit $qemu_rc)"; }
passed=$(grep -acE '^\[ +OK \]' "$log" || true)
failed=$(grep -acE '^\[ +FAILED +\] .*\(' "$log" || true)
echo "kernel stage: $passed cases passed, $failed failed, $((end - start)) s in all"
[[ $result == 0 && $passed -gt 0 ]] || { tail_log; fail "kernel cases failed"; }
