#!/usr/bin/env bash
# Installs the Debian packages chatglot needs. Idempotent and non-interactive.
#   setup.sh            what building and running the program needs
#   setup.sh --test     that, plus what the tests and benchmarks need
#   setup.sh --package  that, plus what building and checking the .deb need
#   setup.sh --windows  what building chatglot.exe and testing it under wine need
# apt's output goes to build/setup.log; when it fails, its errors are shown.
# Installing needs root: run as root, or as a user who may use sudo.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build_packages=(
  cmake ninja-build g++ pkg-config ca-certificates
  libx11-dev libx11-xcb-dev libxtst-dev libxi-dev libxcb-xkb-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  libcurl4-openssl-dev nlohmann-json3-dev libutfcpp-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl
  xvfb xauth xdotool x11-xkb-utils x11-xserver-utils x11-utils xterm
  xfonts-base
  python3 python3-gi gir1.2-gtk-3.0
  qtbase5-dev libsdl2-dev tk
  weston xwayland
  mingw-w64 wine wine64 teeworlds teeworlds-server
  clang libclang-rt-dev dpkg-dev file
)
package_packages=(
  dpkg-dev file lintian desktop-file-utils mandoc groff-base
)
windows_packages=(
  cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 googletest
  nlohmann-json3-dev libutfcpp-dev xvfb xauth openssl python3
)

packages=("${build_packages[@]}")
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  --package) packages+=("${package_packages[@]}") ;;
  --windows) packages=("${windows_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then exit 0; fi

sudo=()
if ((EUID != 0)); then
  if ! command -v sudo >/dev/null; then
    echo "setup.sh: ${#missing[@]} Debian packages are missing and installing them needs root, but sudo is not installed: run  su -c 'bash $0${1:+ $1}'  (with root's password), then run your command again" >&2
    exit 1
  fi
  sudo=(sudo)
fi

# The log goes in build/, which belongs to whoever owns the clone even when
# root makes it.
log="$here/build/setup.log"
if [[ ! -d "$here/build" ]]; then
  mkdir "$here/build"
  if ((EUID == 0)); then chown --reference="$here" "$here/build"; fi
fi
: >"$log"
if ((EUID == 0)); then chown --reference="$here/build" "$log"; fi

echo "Installing with apt-get: ${missing[*]} (and what they need); apt's output goes to $log"
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
if ! { "${apt[@]}" update && "${apt[@]}" install --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
  errors="$(grep -E '^(E:|Err:|sudo:)' "$log" || tail -n 15 "$log")"
  echo "$errors" >&2
  echo "setup.sh: installing the packages failed (above); apt's whole output is in $log" >&2
  exit 1
fi
