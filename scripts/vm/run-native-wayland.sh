#!/usr/bin/env bash
# CI: the native Wayland tests of the debug build in a VM that has input
# devices and /dev/uinput, which this machine lacks. The guest (build-guest.sh,
# kept between runs) boots once under TCG; the host's tree, build included,
# is shared read-only at its own path, so the tests find what they were
# built with. Usage: run-native-wayland.sh [gtest filter]; CHATGLOT_VM_PRESET
# picks the build (debug, the default, or asan). Needs root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="${CHATGLOT_CI_CACHE:-/var/cache/chatglot-ci}/wayland-vm"
filter="${1:-Vm/NativeWayland.*:EvdevListener.*}"
preset="${CHATGLOT_VM_PRESET:-debug}"

if ((EUID != 0)); then
  echo "run-native-wayland.sh: booting the VM needs root: run it as root" >&2
  exit 1
fi
if [[ "$preset" != debug && "$preset" != asan ]]; then
  echo "run-native-wayland.sh: CHATGLOT_VM_PRESET is debug or asan" >&2
  exit 1
fi
if [[ ! -x "$here/build/$preset/tests/chatglot_tests" ]]; then
  echo "run-native-wayland.sh: no $preset build in $here/build/$preset: run scripts/test.sh $preset first" >&2
  exit 1
fi
if [[ "$filter" =~ [^A-Za-z0-9_./*:-] ]]; then
  echo "run-native-wayland.sh: the filter may hold letters, digits and _ . / * : - only" >&2
  exit 1
fi
bash "$here/scripts/vm/build-guest.sh"

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
started=$SECONDS
# KVM here may be a paravirtual kind that runs no stock kernel: TCG always.
timeout "${CHATGLOT_VM_TIMEOUT:-1800}" qemu-system-x86_64 -accel tcg,thread=multi -cpu max -m 2G -smp 2 \
  -nographic -no-reboot -nodefaults -serial stdio -vga std \
  -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.img" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 chatglot_tree=$here chatglot_run=scripts/vm/guest-run.sh chatglot_build=$preset chatglot_filter=$filter" \
  -drive file="$cache/root.img",format=raw,if=virtio,snapshot=on \
  -virtfs local,path="$here",mount_tag=tree,security_model=none,readonly=on,id=tree \
  -virtfs local,path="$out",mount_tag=out,security_model=none,id=out \
  >"$out/console.log" 2>&1 </dev/null || true
cat "$out/guest.log" 2>/dev/null || { echo "run-native-wayland.sh: the guest wrote nothing; its console:" >&2; tail -n 40 "$out/console.log" >&2; }
rc="$(cat "$out/rc" 2>/dev/null || echo 1)"
echo "run-native-wayland.sh: the VM ran $((SECONDS - started)) s, tests exit $rc"
exit "$rc"
