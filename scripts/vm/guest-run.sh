# Run inside the guest by chatglot-vminit, from the shared tree: the native
# Wayland tests of the host's build (debug or asan).
tree=$(sed -n 's/.*chatglot_tree=\([^ ]*\).*/\1/p' /proc/cmdline)
filter=$(sed -n 's/.*chatglot_filter=\([^ ]*\).*/\1/p' /proc/cmdline)
build=$tree/build/$(sed -n 's/.*chatglot_build=\([a-z]*\).*/\1/p' /proc/cmdline)
# seatd hands sway, run as nobody, the input and DRM devices.
seatd -g nogroup >/tmp/seatd.log 2>&1 &
i=0; while [ ! -S /run/seatd.sock ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
missing=$(ldd "$build/chatglot" "$build/tests/chatglot_tests" \
  "$build/tests/e2e/chatglot_e2e_app" "$build/tests/receivers/chatglot_sdl_game_chat" | grep 'not found')
if [ -n "$missing" ]; then
  echo "guest-run: the guest lacks libraries of the host's build (add them to build-guest.sh):"
  echo "$missing"
  exit 1
fi
cd /tmp
export HOME=/tmp LANG=C.UTF-8 CHATGLOT_NATIVE_WAYLAND_VM=1
"$build/tests/chatglot_tests" --gtest_filter="$filter" --gtest_color=no
