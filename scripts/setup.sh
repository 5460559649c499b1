#!/usr/bin/env bash
# Installs the Debian packages chatglot needs. Idempotent and non-interactive.
#   setup.sh          what building and running the program needs
#   setup.sh --test   that, plus what the tests and benchmarks need
#   setup.sh --windows  what building chatglot.exe and testing it under wine need
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config ca-certificates
  libx11-dev libx11-xcb-dev libxtst-dev libxi-dev libxcb-xkb-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  libcurl4-openssl-dev nlohmann-json3-dev libutfcpp-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl
  xvfb xauth xdotool x11-xkb-utils x11-xserver-utils x11-utils xterm
  python3 python3-gi gir1.2-gtk-3.0
  qtbase5-dev libsdl2-dev tk
  weston xwayland
  mingw-w64 wine wine64 teeworlds teeworlds-server
  clang-14 libclang-rt-14-dev dpkg-dev file
)
windows_packages=(
  cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 googletest
  nlohmann-json3-dev libutfcpp-dev xvfb xauth
)

packages=("${build_packages[@]}")
case "${1:-}" in
  --test) packages+=("${test_packages[@]}") ;;
  --windows) packages=("${windows_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then exit 0; fi

sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
