#!/usr/bin/env bash
# Builds the .deb (build/package/chatglot_<version>_amd64.deb) from the
# package preset: installed under /usr, built with Debian's hardening flags,
# dependencies worked out by dpkg-shlibdeps.
#   package.sh           build the .deb
#   package.sh --check   build it; check it with lintian (no error or warning
#                        passes), its menu entry with desktop-file-validate
#                        and its manual page with mandoc and groff; install it
#                        with apt-get, start the installed chatglot from its
#                        menu entry's command up to the dialogue, purge it.
#                        Needs root and the debug build of the tests; changes
#                        the machine for as long as it runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

bash "$here/scripts/setup.sh" --package
cd "$here"
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake --preset package -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build --preset package -j2
rm -f build/package/chatglot_*.deb
(cd build/package && cpack >/dev/null)
deb="$(ls "$here"/build/package/chatglot_*_amd64.deb)"
echo "built $deb"
dpkg-deb --field "$deb" Depends

if [[ "${1:-}" != "--check" ]]; then exit 0; fi
if dpkg-query -W -f='${Status}' chatglot 2>/dev/null | grep -q "install ok installed"; then
  echo "chatglot is installed as a package already; not touching it" >&2
  exit 1
fi
tests="$here/build/debug/tests/chatglot_tests"
[[ -x "$tests" ]] || { echo "no $tests: build the debug preset first" >&2; exit 1; }

# Tags accepted on purpose are listed, with their reasons, in docs/packaging.md.
echo "lintian $deb"
lintian --display-info --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)

contents="$(mktemp -d)"
sudo=()
if ((EUID != 0)); then sudo=(sudo); fi
trap 'rm -rf "$contents"; "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq chatglot >/dev/null' EXIT
dpkg-deb --extract "$deb" "$contents"
desktop-file-validate "$contents/usr/share/applications/chatglot.desktop"
zcat "$contents/usr/share/man/man1/chatglot.1.gz" >"$contents/chatglot.1"
mandoc -T lint -W style "$contents/chatglot.1"
groff_warnings="$(groff -ww -man -z "$contents/chatglot.1" 2>&1)"
[[ -z "$groff_warnings" ]] || { echo "$groff_warnings" >&2; exit 1; }
echo "the menu entry and the manual page are clean"

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$deb" >/dev/null
CHATGLOT_INSTALLED=/usr/bin/chatglot "$tests" --gtest_filter='InstalledPackage.*'
