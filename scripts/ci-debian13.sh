#!/usr/bin/env bash
# CI: README's test command (bash scripts/test.sh) in a Debian 13 (trixie)
# root. The root is made with debootstrap (minbase) from the Debian mirror
# this machine's apt uses, once, and kept in CHATGLOT_CI_CACHE (default
# /var/cache/chatglot-ci) between runs; a kept root is brought up to date with
# apt. Each run copies in the clone's HEAD afresh and builds it from nothing.
# The root's mounts live in a mount namespace of their own, so none outlives
# the run. Needs root.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
suite=trixie
cache="${CHATGLOT_CI_CACHE:-/var/cache/chatglot-ci}"
root="$cache/$suite"

if ((EUID != 0)); then
  echo "ci-debian13.sh: making and entering the Debian 13 root needs root: run it as root" >&2
  exit 1
fi

# host_mirror: the archive apt reads for this machine's own release.
. "$here/scripts/host-mirror.sh"

# Inside a private mount namespace (the script runs itself there): the
# kernel file systems the tests need, bound into the root and unmounted on
# the way out; processes the run left behind in the root are ended first.
if [[ "${1:-}" == --inside ]]; then
  mounted=()
  leave() {
    local pid link
    for link in /proc/[0-9]*/root; do
      pid="${link#/proc/}"
      pid="${pid%/root}"
      [[ "$(readlink "$link" 2>/dev/null)" == "$root" ]] && kill -KILL "$pid" 2>/dev/null
    done
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  }
  trap leave EXIT
  # The root a mount of its own, so that inside it / is one too: a test
  # starts a receiver in a PID namespace of its own with unshare --mount-proc,
  # which changes the propagation of /.
  mount --bind "$root" "$root"
  mounted+=("$root")
  for dir in proc sys dev dev/pts dev/shm; do
    mount --bind "/$dir" "$root/$dir"
    mounted+=("$root/$dir")
  done
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  in_root=(chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}"
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  if [[ "${2:-}" == --refresh ]]; then
    echo "ci-debian13.sh: bringing the kept Debian 13 root up to date"
    "${in_root[@]}" apt-get -q -o DPkg::Lock::Timeout=600 update >/dev/null
    "${in_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -y -o DPkg::Lock::Timeout=600 \
      -o Dpkg::Options::=--force-confold upgrade >/dev/null
  fi
  "${in_root[@]}" bash -c 'cd /root/chatglot && bash scripts/test.sh'
  exit
fi

start=$SECONDS
refresh=--refresh
if [[ ! -e "$root/etc/chatglot-ci-root" ]]; then
  mirror="$(host_mirror)"
  if [[ -z "$mirror" ]]; then
    echo "ci-debian13.sh: no Debian mirror found in /etc/apt/sources.list*: add this machine's own archive there" >&2
    exit 1
  fi
  echo "ci-debian13.sh: making the Debian 13 root in $root from $mirror"
  # A fresh machine has no debootstrap.
  command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null
  mkdir -p "$cache"
  rm -rf "$root.new"
  if ! debootstrap --variant=minbase "$suite" "$root.new" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 15 "$cache/debootstrap.log" >&2
    echo "ci-debian13.sh: debootstrap failed (above); its whole output is in $cache/debootstrap.log" >&2
    exit 1
  fi
  printf 'deb %s %s main\ndeb %s %s-updates main\n' "$mirror" "$suite" "$mirror" "$suite" \
    >"$root.new/etc/apt/sources.list"
  # A throwaway root: dpkg need not sync every file it unpacks, and the
  # downloaded packages need not be kept once installed.
  echo force-unsafe-io >"$root.new/etc/dpkg/dpkg.cfg.d/chatglot-ci"
  echo 'APT::Keep-Downloaded-Packages "false";' >"$root.new/etc/apt/apt.conf.d/90chatglot-ci"
  echo "ci-debian13.sh: debootstrap took $((SECONDS - start)) s"
  touch "$root.new/etc/chatglot-ci-root"
  rm -rf "$root"
  mv "$root.new" "$root"
  refresh=
fi

# The clone as committed, as a fresh clone would have it.
rm -rf "$root/root/chatglot"
mkdir "$root/root/chatglot"
git -C "$here" archive --format=tar HEAD | tar -x -C "$root/root/chatglot"

unshare --mount --propagation private bash "$here/scripts/ci-debian13.sh" --inside $refresh
echo "ci-debian13.sh: Debian 13 passed in $((SECONDS - start)) s"
